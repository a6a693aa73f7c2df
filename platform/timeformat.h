// SPDX-License-Identifier: MIT
#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTime>

#include <optional>

namespace platform {

// How the clock shows the time of day. The pattern is built from the locale's conventions as
// prefix + hour + ":mm:ss" + suffix: "h" or "hh" the hour, "mm" and "ss" the minutes and seconds
// (always two digits), ":" the separator and "AMPM" the designator, before or after the time. A
// pattern with "AMPM" runs a 12-hour clock. The defaults are what applies where the locale
// cannot be read.
struct TimeFormat {
    QString longTimeFormat = QStringLiteral("h:mm:ss AMPM");
    QString timeSeparator = QStringLiteral(":");
    QString timeAMString = QStringLiteral("am");
    QString timePMString = QStringLiteral("pm");

    // Reads the clock (12 or 24 hours), the hour's leading zero, the marker's place and the
    // separator from the locale's short time format, or from its long one where the short one
    // has no hour.
    static TimeFormat fromLocale(const QLocale &locale);
    // The same from time formats in QLocale's syntax and the two designators. Whatever they do
    // not tell keeps its default: an empty designator, a format without an hour, nothing
    // between the hour and the minutes.
    static TimeFormat fromQtFormats(QStringView shortFormat, QStringView longFormat,
                                    const QString &am, const QString &pm);

    // `time` printed with the pattern. Never shows a time zone.
    QString format(QTime time) const;

    bool operator==(const TimeFormat &) const = default;
};

// The long time format of the user's locale (userLocale(), which follows LC_ALL, LC_TIME
// and LANG). It is built on first use and rebuilt whenever the application object is told that
// the locale changed (QEvent::LocaleChange).
const TimeFormat &longTimeFormat();

// `time` in the long time format.
QString TimeToStr(QTime time);

}  // namespace platform
