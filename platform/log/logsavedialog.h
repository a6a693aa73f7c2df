// SPDX-License-Identifier: MIT
#pragma once

#include "platform/log/logsave.h"
#include "platform/log/savetimes.h"

#include <QBasicTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>

#include <memory>

class QLabel;

namespace platform {

class TLogMemo;

// The chat log's Save Log As: Qt's file dialog (the desktop's own where it offers one) on the
// documents folder, with a name made of the time of the save and the file-name field ready to be
// typed over; then the save (LogSave) on a thread of its own, the log, the window and the chat
// going on meanwhile. A save that takes longer than about half a second shows its progress in a
// modeless dialog with Cancel, which at the end says what the file holds: the log as it stood
// when the save began. While Show Times is on, each entry's first line is saved after when it
// arrived (SaveTimes). A save that fails says why in the standard error box; no file is left.
class TLogSaveDialog : public QObject {
    Q_OBJECT

public:
    explicit TLogSaveDialog(TLogMemo *log);
    ~TLogSaveDialog() override;

    // Asks where to save and saves there; while a save runs, brings its progress forward.
    void execute();
    // Saves the log as it stands now to `path`, as execute() does once the user has chosen it.
    void save(const QString &path);
    bool saving() const { return m_save != nullptr; }
    // Ends a running save at once, leaving no file: the log is about to be cleared.
    void stop();

    // The name proposed for a save at `now`: chat-YYYY-MM-DD-HHMMSS.txt.
    static QString proposedName(const QDateTime &now);
    // The folder the file dialog opens on: the user's documents folder, or home without one.
    static QString startFolder();

    // The progress dialog while it is up.
    QProgressDialog *progressDialog() const { return m_progress; }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void poll();
    void prepareProgress();
    void showProgress();
    void closeProgress();
    void cancelled();

    TLogMemo *m_log;
    // Each entry's time before its first line, while Show Times is on; it outlives the save.
    std::unique_ptr<SaveTimes> m_times;
    std::unique_ptr<LogSave> m_save;
    QDateTime m_began;
    QElapsedTimer m_since;
    QBasicTimer m_poll;
    QPointer<QProgressDialog> m_progress;
    QLabel *m_progressLabel = nullptr;
    // The progress dialog built, hidden, in the save's first half second, a step a poll, so that
    // its showing costs the loop little; and how many of its steps are done.
    QPointer<QProgressDialog> m_ahead;
    int m_aheadSteps = 0;
    bool m_finished = false;  // the progress dialog shows the result
};

}  // namespace platform
