// SPDX-License-Identifier: MIT
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <vector>

class QWidget;

namespace platform {

class LogText;
class LogNotice;

// Tells a screen reader what it would not hear otherwise: the log's new text, wherever the focus
// is (a screen reader reads the log's insert events only while it is in the log, and even there
// does not speak them unasked), and the program's own short messages that show without taking
// the focus: what Find found or not, the connection's state, a message not sent. From Qt 6.8 on
// that is Qt's announcement (QAccessibleAnnouncementEvent), from the log. Qt 6.4's AT-SPI bridge
// has no announcement; what a screen reader does present is a notification as it shows
// (object:state-changed:showing of an object of role notification, which Orca speaks with its
// name). So there the log holds a hidden child of that role, names it with what is to be said
// and sends its show event. Nothing here moves the log's caret.
//
// Politely and bounded, one path for all of it: what comes close together is told as one
// notification, in the order it came (a message, then the text that arrived after it); a text of
// more than kMaxLines lines is told as the number it spans alone ("12 new lines"), a longer one
// is cut to its first kMaxChars characters and the number of the rest; at most kMaxParts
// messages and runs of text wait, the oldest going first; and one notification follows another
// after kGapMs at the soonest, so that a flood is told in a few summaries, never queued line by
// line.
// What waits to be told, in the order it came: the program's messages and the runs of text that
// arrived between them, at most LogAnnouncer::kMaxParts of them, the oldest going first.
class Untold {
public:
    // Text was stored from byte `from` to byte `to`: it joins the run of text before it when
    // no message came between.
    void arrived(qint64 from, qint64 to);
    // `message` is to be told; the same message twice in a row is told once.
    void tell(const QString &message);
    // The text was emptied: its runs are no longer there to tell.
    void dropText();
    bool empty() const { return m_parts.empty(); }
    // What is said of all of it, one part to a line (each run as LogAnnouncer::describe() says
    // it), and nothing waits any more.
    QString take(const LogText &text);

private:
    // A message, or (a null message) the text from byte `from` to `to`.
    struct Part {
        QString message;
        qint64 from = 0;
        qint64 to = 0;
    };
    void add(Part part);

    std::vector<Part> m_parts;
};

class LogAnnouncer : public QObject {
public:
    // Entries less than this apart are told together...
    static constexpr int kSettleMs = 200;
    // ...but a stream that never pauses is told at least this often.
    static constexpr int kMaxDelayMs = 3000;
    static constexpr int kGapMs = 2000;
    static constexpr int kMaxLines = 5;
    static constexpr int kMaxChars = 300;
    static constexpr int kMaxParts = 8;

    // `log` holds the notification; `text` is the log's text.
    LogAnnouncer(QWidget *log, const LogText &text);
    ~LogAnnouncer() override;

    // An entry was stored from byte `from` of the text to its end.
    void arrived(qint64 from);
    // `message`, the program's own words, is to be told; the same message twice in a row is
    // told once.
    void tell(const QString &message);
    // The text was emptied: none of it waits to be told.
    void clear();

    // What is said of the text from byte `from` to byte `to`: its lines without the empty ones,
    // cut as described above; empty when there is nothing to say.
    static QString describe(const LogText &text, qint64 from, qint64 to);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // Something came to be told: the timer starts if it waits for nothing yet.
    void came();
    void present();

    QWidget *m_log;
    const LogText &m_text;
    LogNotice *m_notice;
    Untold m_untold;
    bool m_fresh = false;  // something came since the timer started
    QElapsedTimer m_waiting;  // since the first untold part
    QElapsedTimer m_sinceTold;
    QBasicTimer m_timer;
};

}  // namespace platform
