// SPDX-License-Identifier: MIT
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QWidget;

namespace platform {

class LogText;
class LogNotice;

// Tells a screen reader of the log's new text while the focus is elsewhere (in the input box,
// say). The log's insert events tell of it too, but a screen reader reads those only in the
// control it is in. There is no announcement call in Qt 6.4's AT-SPI bridge; what a screen
// reader does present is a notification as it shows (object:state-changed:showing of an object
// of role notification, which Orca speaks with its name). So the log holds a hidden child of
// that role, names it with what is to be said and sends its show event.
//
// Politely and bounded: entries that arrive close together are told as one; a text of more
// than kMaxLines lines is told as the number it spans alone ("12 new lines"), a longer one is cut
// to its first kMaxChars characters and the number of the rest; and one notification follows
// another after kGapMs at the soonest, so that a flood is told in a few summaries, never queued
// line by line.
class LogAnnouncer : public QObject {
public:
    // Entries less than this apart are told together...
    static constexpr int kSettleMs = 200;
    // ...but a stream that never pauses is told at least this often.
    static constexpr int kMaxDelayMs = 3000;
    static constexpr int kGapMs = 2000;
    static constexpr int kMaxLines = 5;
    static constexpr int kMaxChars = 300;

    // `log` holds the notification; `text` is the log's text.
    LogAnnouncer(QWidget *log, const LogText &text);
    ~LogAnnouncer() override;

    // An entry was stored from byte `from` of the text to its end, while the log did not have
    // the focus.
    void arrived(qint64 from);
    // The text was emptied: nothing waits to be told.
    void clear();

    // What is said of the text from byte `from` to byte `to`: its lines without the empty ones,
    // cut as described above; empty when there is nothing to say.
    static QString describe(const LogText &text, qint64 from, qint64 to);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void present();

    QWidget *m_log;
    const LogText &m_text;
    LogNotice *m_notice;
    // The text to tell, to the end of the last entry to tell; m_from is -1 when there is none.
    qint64 m_from = -1;
    qint64 m_to = -1;
    bool m_fresh = false;  // an entry arrived since the timer started
    QElapsedTimer m_waiting;  // since the first untold entry
    QElapsedTimer m_sinceTold;
    QBasicTimer m_timer;
};

}  // namespace platform
