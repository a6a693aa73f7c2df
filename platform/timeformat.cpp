// SPDX-License-Identifier: MIT
#include "platform/timeformat.h"

#include "platform/userlocale.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

// One element of a format in QLocale's syntax.
struct Field {
    QChar letter;  // h, H, m, s, a (any AM/PM field), another letter; null for literal text
    // Counts the characters of the run: 2 for "hh" and also for "AP". It stays 0 for literal text.
    qsizetype length = 0;
    QString text;  // the literal text, quotes removed
};

// Only ASCII letters name fields. Any other letter is literal text, so in "H時mm" the middle
// character ends up as the separator.
bool isFieldLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Splits the format from left to right and has no failure result: "h:mm AP" gives h (1), ":", m
// (2), " " and a (2).
std::vector<Field> parseQtFormat(QStringView format)
{
    std::vector<Field> fields;
    // Joins neighbouring literal pieces into one field, so that fromQtFormats() finds all the text
    // between the hour and the minutes in one element: "H 'h' mm" gives " h " there, not three
    // fields.
    const auto appendLiteral = [&fields](QStringView text) {
        if (fields.empty() || !fields.back().letter.isNull())
            fields.push_back({});
        fields.back().text += text;
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            // '' is a quote; otherwise the text up to the next lone quote is literal.
            if (i + 1 < format.size() && format[i + 1] == u'\'') {
                appendLiteral(u"'");
                i += 2;
                continue;
            }
            qsizetype j = i + 1;
            QString text;
            while (j < format.size()) {
                if (format[j] == u'\'') {
                    if (j + 1 < format.size() && format[j + 1] == u'\'') {
                        text += u'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += format[j++];
            }
            appendLiteral(text);
            // Steps over the closing quote. Without one, j is already format.size(), so i passes
            // the end and the loop stops with the rest taken as literal.
            i = j + 1;
            continue;
        }
        if (!isFieldLetter(c)) {
            appendLiteral(format.sliced(i, 1));
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < format.size() && format[j] == c)
            ++j;
        // "AP" and "ap" are one field, as are "A" and "a".
        if ((c == u'A' || c == u'a') && j < format.size()
            && (format[j] == u'P' || format[j] == u'p'))
            ++j;
        const QChar letter = (c == u'A') ? QChar(u'a') : c;
        fields.push_back({letter, j - i, {}});
        i = j;
    }
    return fields;
}

bool isHour(const Field &f)
{
    return f.letter == u'h' || f.letter == u'H';
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0'));
}

// Rebuilds the long time format when the application object is told that the locale changed.
class LocaleWatcher : public QObject {
public:
    // As a child of the application object the watcher is deleted with it. `format` is held by
    // reference and has to outlive the watcher.
    LocaleWatcher(QObject *application, TimeFormat &format)
        : QObject(application)
        , m_format(format)
    {
        application->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The application filter sees the event for every widget too; one rebuild is enough.
        if (event->type() == QEvent::LocaleChange && watched == parent())
            m_format = TimeFormat::fromLocale(userLocale());
        return false;
    }

private:
    TimeFormat &m_format;
};

}  // namespace

// "h:mm AP" gives the pattern "h:mm:ss AMPM" with the separator ":", and "HH.mm" gives "hh:mm:ss"
// with the separator ".".
TimeFormat TimeFormat::fromQtFormats(QStringView shortFormat, QStringView longFormat,
                                     const QString &am, const QString &pm)
{
    TimeFormat result;
    if (!am.isEmpty())
        result.timeAMString = am;
    if (!pm.isEmpty())
        result.timePMString = pm;

    std::vector<Field> fields = parseQtFormat(shortFormat);
    auto hour = std::find_if(fields.begin(), fields.end(), isHour);
    if (hour == fields.end()) {
        fields = parseQtFormat(longFormat);
        // The assignment above invalidated the old iterators, so the hour is searched for again.
        hour = std::find_if(fields.begin(), fields.end(), isHour);
    }
    if (hour == fields.end())
        return result;

    const auto marker = std::find_if(fields.begin(), fields.end(),
                                     [](const Field &f) { return f.letter == u'a'; });
    const bool twelveHour = marker != fields.end();
    const bool markerFirst = twelveHour && marker < hour;
    // H and h give the same pattern letters: AMPM alone tells a 12-hour clock from a 24-hour one.
    const QString hourField = hour->length >= 2 ? QStringLiteral("hh") : QStringLiteral("h");
    result.longTimeFormat = (markerFirst ? QStringLiteral("AMPM ") : QString()) + hourField
        + QStringLiteral(":mm:ss")
        + (twelveHour && !markerFirst ? QStringLiteral(" AMPM") : QString());

    // `hour` is not end() here, so `next` is at most end(). With "hmm" the next field is the
    // minutes themselves, and the separator keeps its default.
    const auto next = hour + 1;
    if (next != fields.end() && next->letter.isNull() && next + 1 != fields.end()
        && (next + 1)->letter == u'm')
        result.timeSeparator = next->text;
    return result;
}

TimeFormat TimeFormat::fromLocale(const QLocale &locale)
{
    return fromQtFormats(locale.timeFormat(QLocale::ShortFormat),
                         locale.timeFormat(QLocale::LongFormat), locale.amText(), locale.pmText());
}

QString TimeFormat::format(QTime time) const
{
    const bool twelveHour = longTimeFormat.contains(QLatin1StringView("AMPM"));
    int hour = time.hour();
    if (twelveHour) {
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    QString text;
    const QStringView pattern(longTimeFormat);
    for (qsizetype i = 0; i < pattern.size();) {
        const QStringView rest = pattern.sliced(i);
        // "hh" has to be tested before "h", or the hour would be printed twice. Text put in for a
        // token is not scanned again, so a separator such as " h " comes out unchanged.
        if (rest.startsWith(u"AMPM")) {
            // Asks `time` again, since the reduced `hour` no longer tells morning from afternoon.
            text += time.hour() < 12 ? timeAMString : timePMString;
            i += 4;
        } else if (rest.startsWith(u"hh")) {
            text += twoDigits(hour);
            i += 2;
        } else if (rest.startsWith(u"h")) {
            text += QString::number(hour);
            i += 1;
        } else if (rest.startsWith(u"mm")) {
            text += twoDigits(time.minute());
            i += 2;
        } else if (rest.startsWith(u"ss")) {
            text += twoDigits(time.second());
            i += 2;
        } else if (rest.startsWith(u":")) {
            text += timeSeparator;
            i += 1;
        } else {
            text += rest.front();
            i += 1;
        }
    }
    return text;
}

const TimeFormat &longTimeFormat()
{
    // Callers share this one object, which the watcher overwrites in place: a reference kept
    // across a locale change shows the new format, a copy the old one.
    static TimeFormat format = TimeFormat::fromLocale(userLocale());
    static QPointer<QObject> watcher;
    // Before the application object exists the format is built without a watcher, and a later call
    // adds it. The QPointer turns null when the watcher is deleted.
    if (!watcher && QCoreApplication::instance())
        watcher = new LocaleWatcher(QCoreApplication::instance(), format);
    return format;
}

QString TimeToStr(QTime time)
{
    return longTimeFormat().format(time);
}

}  // namespace platform
