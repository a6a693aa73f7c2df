// SPDX-License-Identifier: MIT
#include "platform/log/logannouncer.h"

#include "platform/log/logtext.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace platform {

// The object a screen reader is shown: never on screen, named with the last thing told.
class LogNotice : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
    // Set before the event is sent, as LogNoticeAccessible returns it as the object's name.
    QString message;
};

namespace {

class LogNoticeAccessible : public QAccessibleWidget {
public:
    explicit LogNoticeAccessible(LogNotice *notice)
        : QAccessibleWidget(notice, QAccessible::Notification)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<LogNotice *>(widget())->message;
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *logNoticeFactory(const QString &className, QObject *object)
{
    if (className == QLatin1StringView("platform::LogNotice")) {
        if (auto *notice = qobject_cast<LogNotice *>(object))
            return new LogNoticeAccessible(notice);
    }
    // Null leaves other classes to the remaining factories.
    return nullptr;
}

}  // namespace

LogAnnouncer::LogAnnouncer(QWidget *log, const LogText &text)
    : m_log(log)
    , m_text(text)
{
    // The factory is global to the process, so the static installs it once for all announcers.
    static const bool installed = [] {
        QAccessible::installFactory(logNoticeFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The log widget is the parent and deletes the notice, so the destructor here has nothing to
    // free.
    m_notice = new LogNotice(log);
    m_notice->hide();
}

LogAnnouncer::~LogAnnouncer() = default;

void LogAnnouncer::arrived(qint64 from)
{
    m_untold.arrived(from, m_text.size());
    came();
}

void LogAnnouncer::tell(const QString &message)
{
    if (message.isEmpty() || !QAccessible::isActive())
        return;
    m_untold.tell(message);
    came();
}

// Notes news and starts the timer only if it is idle, so m_waiting measures from the first arrival
// of a burst, and later ones merely set m_fresh.
void LogAnnouncer::came()
{
    m_fresh = true;
    if (!m_timer.isActive()) {
        m_waiting.start();
        m_timer.start(kSettleMs, this);
    }
}

void LogAnnouncer::clear()
{
    // Ranges into the text mean nothing once it is cleared, but messages carry their own words and
    // still wait for the timer.
    m_untold.dropText();
    if (m_untold.empty())
        m_timer.stop();
}

void LogAnnouncer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_timer.stop();
    // News since the last tick buys another interval, until kMaxDelayMs has passed since the burst
    // began; without that limit a steady stream would never be told. The first arrival sets
    // m_fresh too, so even a lone one normally waits two intervals.
    if (std::exchange(m_fresh, false) && m_waiting.elapsed() < kMaxDelayMs) {
        m_timer.start(kSettleMs, this);
        return;
    }
    // Keeps announcements at least kGapMs apart by sleeping for what is left of the gap; what
    // arrives meanwhile joins the same announcement.
    if (m_sinceTold.isValid() && m_sinceTold.elapsed() < kGapMs) {
        m_timer.start(int(kGapMs - m_sinceTold.elapsed()), this);
        return;
    }
    present();
}

void LogAnnouncer::present()
{
    const QString message = m_untold.take(m_text);
    if (message.isEmpty() || !QAccessible::isActive())
        return;
    m_sinceTold.start();
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Qt's own announcement, which its AT-SPI bridge sends as AT-SPI's (object:announcement,
    // polite). The notice would not do there: the bus's client library (libatspi 2.56) keeps
    // an object's name once read and takes it anew only on a name-change event, so Orca spoke
    // every later notice with the first one's words. The program runs on the Qt it was built
    // with, so the build's version tells.
    QAccessibleAnnouncementEvent event(m_log, message);
    event.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&event);
#else
    m_notice->message = message;
    QAccessibleEvent event(m_notice, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
#endif
}

void Untold::arrived(qint64 from, qint64 to)
{
    // A null message marks a range of text. Adjoining arrivals merge: 0 to 10, then 10 to 25,
    // become one part from 0 to 25.
    if (!m_parts.empty() && m_parts.back().message.isNull())
        m_parts.back().to = to;
    else
        add({QString(), from, to});
}

void Untold::tell(const QString &message)
{
    // A repeat is dropped only directly after its equal; with text in between it is told again.
    if (m_parts.empty() || m_parts.back().message != message)
        add({message});
}

void Untold::add(Part part)
{
    // The oldest part gives way, which bounds the list however long nothing is told.
    if (m_parts.size() == LogAnnouncer::kMaxParts)
        m_parts.erase(m_parts.begin());
    m_parts.push_back(std::move(part));
}

void Untold::dropText()
{
    std::erase_if(m_parts, [](const Part &part) { return part.message.isNull(); });
}

QString Untold::take(const LogText &text)
{
    QStringList said;
    for (const Part &part : std::exchange(m_parts, {})) {
        const QString s = part.message.isNull() ? LogAnnouncer::describe(text, part.from, part.to)
                                                : part.message;
        if (!s.isEmpty())
            said.append(s);
    }
    return said.join(u'\n');
}

QString LogAnnouncer::describe(const LogText &text, qint64 from, qint64 to)
{
    struct Line {
        qint64 start;
        qint64 end;
    };
    std::vector<Line> lines;
    const qint64 first = text.paragraphAt(from);
    for (qint64 p = first; p < text.paragraphCount(); ++p) {
        // The range may begin or end inside a paragraph, so each line is clipped to it.
        const Line line {std::max(from, text.paragraphStart(p)),
                         std::min(to, text.paragraphEnd(p))};
        if (line.start >= to)
            break;
        if (line.end <= line.start)
            continue;
        // A burst is told as the lines it spans, blank ones too, without reading each: in a
        // flood of seconds they are millions.
        if (qint64(lines.size()) == kMaxLines) {
            // `to` is exclusive, so the last byte told is at to - 1; paragraphs 5 to 1004 make
            // 1000 new lines.
            const qint64 last = text.paragraphAt(to - 1);
            return QStringLiteral("%1 new lines")
                .arg(std::max<qint64>(kMaxLines + 1, last - first + 1));
        }
        lines.push_back(line);
    }

    // The lines one to a line; of a long text, only what is said is converted.
    QString said;
    // Counts the UTF-16 length of all the lines and the breaks between them, including what is
    // never converted, so that the remainder can be given.
    qint64 units = 0;
    for (const Line &line : lines) {
        if (units > 0) {
            said += u'\n';
            ++units;
        }
        units += text.utf16Offset(line.end) - text.utf16Offset(line.start);
        if (said.size() <= kMaxChars) {
            // A character is at most four bytes.
            const qint64 end = std::min(line.end, line.start + 4 * (kMaxChars + 1));
            said += textFromUtf8(text.bytes(line.start, end));
        }
    }
    if (units <= kMaxChars)
        return said;
    // A cut between the halves of a surrogate pair would leave a broken character, so it moves
    // back by one. With kMaxChars + 1 units the rest is then 2, otherwise 1.
    qsizetype cut = kMaxChars;
    if (said.at(cut - 1).isHighSurrogate())
        --cut;
    said.truncate(cut);
    const qint64 rest = units - cut;
    return said
        + (rest == 1 ? QStringLiteral(" and 1 more character")
                     : QStringLiteral(" and %1 more characters").arg(rest));
}

}  // namespace platform

#include "logannouncer.moc"
