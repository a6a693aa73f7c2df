// SPDX-License-Identifier: MIT
#pragma once

#include "platform/log/logsearch.h"

#include <QBasicTimer>
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace platform {

class TLogMemo;

// The chat log's find dialog: modeless, over the log's window. Enter or F3 finds the next
// match, Shift+Enter or Shift+F3 the one before; "Match case" is off at first, and then letters
// match in any case by Unicode simple case folding (SearchNeedle). A match is selected in the
// log and brought to the middle of the view. The search goes on past the end (the start) of the
// log and says so. It runs a slice of a few milliseconds at a time, showing how far it has got;
// Esc stops it, and closes the dialog. While the dialog is open the log stays where the user is
// reading as entries arrive; once it closes, the log follows its end again.
class TLogFindDialog : public QDialog {
    Q_OBJECT

public:
    explicit TLogFindDialog(TLogMemo *log);
    ~TLogFindDialog() override;

    // Shows the dialog (or raises it) with the needle selected, ready to be typed over.
    void open() override;
    // Finds the next match, or the one before.
    void findNext(bool backward);

    // What the dialog says: empty, how far a search has got, a wrap or "Not found".
    QString status() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void reject() override;

private:
    void searchSlice();
    void finished();
    // Shows `outcome` in the dialog and tells it to a screen reader.
    void say(const QString &outcome);

    TLogMemo *m_log;
    QLineEdit *m_needle;
    QCheckBox *m_matchCase;
    QLabel *m_status;
    LogSearch m_search;
    QBasicTimer m_slices;
    bool m_backward = false;
};

}  // namespace platform
