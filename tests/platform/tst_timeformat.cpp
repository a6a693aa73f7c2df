// SPDX-License-Identifier: MIT
#include "platform/timeformat.h"
#include "support/userlocale.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

using namespace Qt::StringLiterals;

using platform::TimeFormat;

// Checks how a time of day is written, at three levels: a format derived from a named locale, one
// derived from raw Qt format strings, and the application's current one behind TimeToStr. The
// first two build a fresh TimeFormat for each table row and so depend on nothing else. The last
// relies on state that outlives a call: the locale set through setTestLocale is picked up when the
// application object receives a LocaleChange event, so that slot's steps must stay in order.
class TimeFormatTest : public QObject {
    Q_OBJECT

private slots:
    void formatsTheTimeAsTheLocaleDoes_data();
    void formatsTheTimeAsTheLocaleDoes();
    void fallsBackToTheDefaultsWhereTheLocaleTellsNothing_data();
    void fallsBackToTheDefaultsWhereTheLocaleTellsNothing();
    void rebuildsOnlyWhenTheApplicationIsToldOfALocaleChange();
};

// The AMPM marker, not the case of the h, selects the clock: hour 15 is 3 under "h:mm:ss AMPM" but
// 15 under "h:mm:ss". On the 12-hour clock hours 0 and 12 both print as 12. The colon in a pattern
// stands for the locale's separator, so Finnish has "h:mm:ss" and yet prints 15.07.09.
void TimeFormatTest::formatsTheTimeAsTheLocaleDoes_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    // An hour past noon tells the two clocks apart, and one-digit minutes and seconds show their
    // padding. Padding of the hour needs the morning rows: 9 prints as "9" under h and "09" under
    // hh.
    const QTime afternoon(15, 7, 9);
    QTest::newRow("C") << "C" << afternoon << "hh:mm:ss"
                       << "15:07:09";
    QTest::newRow("C midnight") << "C" << QTime(0, 5, 0) << "hh:mm:ss"
                                << "00:05:00";
    QTest::newRow("en_US") << "en_US" << afternoon << "h:mm:ss AMPM"
                           << "3:07:09 PM";
    QTest::newRow("en_US morning") << "en_US" << QTime(9, 5, 3) << "h:mm:ss AMPM"
                                   << "9:05:03 AM";
    QTest::newRow("en_US midnight") << "en_US" << QTime(0, 0, 0) << "h:mm:ss AMPM"
                                    << "12:00:00 AM";
    QTest::newRow("en_US noon") << "en_US" << QTime(12, 30, 59) << "h:mm:ss AMPM"
                                << "12:30:59 PM";
    QTest::newRow("en_US last second") << "en_US" << QTime(23, 59, 59) << "h:mm:ss AMPM"
                                       << "11:59:59 PM";
    QTest::newRow("en_GB") << "en_GB" << afternoon << "hh:mm:ss"
                           << "15:07:09";
    QTest::newRow("en_GB morning") << "en_GB" << QTime(9, 5, 3) << "hh:mm:ss"
                                   << "09:05:03";
    // The pattern is the same as for en_US; the case of the designator comes from the locale's own
    // text.
    QTest::newRow("en_AU lower-case designator") << "en_AU" << afternoon << "h:mm:ss AMPM"
                                                 << "3:07:09 pm";
    QTest::newRow("de_DE") << "de_DE" << afternoon << "hh:mm:ss"
                           << "15:07:09";
    QTest::newRow("ko_KR marker first")
        << "ko_KR" << afternoon << "AMPM h:mm:ss" << u"오후 3:07:09"_s;
    QTest::newRow("ko_KR midnight")
        << "ko_KR" << QTime(0, 7, 9) << "AMPM h:mm:ss" << u"오전 12:07:09"_s;
    // The long format writes 時 and 分; the separator comes from the short one.
    QTest::newRow("ja_JP") << "ja_JP" << afternoon << "h:mm:ss"
                           << "15:07:09";
    QTest::newRow("ja_JP morning") << "ja_JP" << QTime(9, 7, 9) << "h:mm:ss"
                                   << "9:07:09";
    QTest::newRow("fi_FI separator") << "fi_FI" << afternoon << "h:mm:ss"
                                     << "15.07.09";
}

void TimeFormatTest::formatsTheTimeAsTheLocaleDoes()
{
    QFETCH(QString, locale);
    QFETCH(QTime, time);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);

    const TimeFormat format = TimeFormat::fromLocale(QLocale(locale));
    // The pattern is compared as well because the printed time can hide a difference: 15:07:09
    // comes out the same from "hh:mm:ss" and "h:mm:ss".
    QCOMPARE(format.longTimeFormat, pattern);
    QCOMPARE(format.format(time), expected);
}

// Each piece falls back by itself. With no hour in either format the layout becomes h:mm:ss with a
// marker, but the given "PM" is still used; with a usable hour and no designators, only "am" and
// "pm" are filled in.
void TimeFormatTest::fallsBackToTheDefaultsWhereTheLocaleTellsNothing_data()
{
    QTest::addColumn<QString>("shortFormat");
    QTest::addColumn<QString>("longFormat");
    QTest::addColumn<QString>("am");
    QTest::addColumn<QString>("pm");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");

    const QTime afternoon(15, 7, 9);
    QTest::newRow("nothing") << ""
                             << ""
                             << ""
                             << "" << afternoon << "3:07:09 pm";
    QTest::newRow("nothing, midnight") << ""
                                       << ""
                                       << ""
                                       << "" << QTime(0, 0, 1) << "12:00:01 am";
    QTest::newRow("no hour anywhere") << "mm:ss"
                                      << "mm.ss"
                                      << "AM"
                                      << "PM" << afternoon << "3:07:09 PM";
    // A short format without an hour gives way to the long one, which then supplies the two-digit
    // hour, the dot and the marker's place.
    QTest::newRow("hour only in the long format") << "mm"
                                                  << "hh.mm.ss AP"
                                                  << "AM"
                                                  << "PM" << QTime(3, 7, 9) << "03.07.09 AM";
    QTest::newRow("no designators") << "h:mm a"
                                    << ""
                                    << ""
                                    << "" << afternoon << "3:07:09 pm";
    // Adjacent hour and minutes yield an empty separator, which is replaced by a colon; HH still
    // selects the 24-hour clock.
    QTest::newRow("nothing between hour and minutes") << "HHmm"
                                                      << ""
                                                      << ""
                                                      << "" << afternoon << "15:07:09";
    // The quotes are dropped and the text inside becomes the separator, used again between minutes
    // and seconds although the format has no seconds.
    QTest::newRow("quoted separator") << "H'h'mm"
                                      << ""
                                      << ""
                                      << "" << afternoon << "15h07h09";
    // The a inside 'at' must not be taken for a marker, which would then stand before the hour as
    // in Korean.
    QTest::newRow("time zone and quoted letters are never shown")
        << "'at' h:mm:ss ap t"
        << ""
        << "am"
        << "pm" << afternoon << "3:07:09 pm";
}

void TimeFormatTest::fallsBackToTheDefaultsWhereTheLocaleTellsNothing()
{
    QFETCH(QString, shortFormat);
    QFETCH(QString, longFormat);
    QFETCH(QString, am);
    QFETCH(QString, pm);
    QFETCH(QTime, time);
    QFETCH(QString, expected);

    QCOMPARE(TimeFormat::fromQtFormats(shortFormat, longFormat, am, pm).format(time), expected);
}

void TimeFormatTest::rebuildsOnlyWhenTheApplicationIsToldOfALocaleChange()
{
    const QTime afternoon(15, 7, 9);
    // One event on the stack serves all the sends: sendEvent delivers before it returns and does
    // not take ownership, unlike postEvent.
    QEvent change(QEvent::LocaleChange);

    setTestLocale(QLocale(u"en_US"_s));
    // Brings the current format to a known state, whatever locale the machine runs under.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    QCOMPARE(platform::TimeToStr(afternoon), u"3:07:09 PM"_s);

    setTestLocale(QLocale(u"de_DE"_s));
    // A new locale alone changes nothing; the format stays as built at the last event.
    QCOMPARE(platform::TimeToStr(afternoon), u"3:07:09 PM"_s);
    // The event for another object is not the application's news.
    QObject other;
    QCoreApplication::sendEvent(&other, &change);
    QCOMPARE(platform::TimeToStr(afternoon), u"3:07:09 PM"_s);

    QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    QCOMPARE(platform::TimeToStr(afternoon), u"15:07:09"_s);
    // No event follows, so a slot added after this one that uses TimeToStr should set its own
    // locale and send the event first.
    setTestLocale(std::nullopt);
}

// The QCoreApplication made here is the object that the LocaleChange events are sent to.
QTEST_GUILESS_MAIN(TimeFormatTest)
#include "tst_timeformat.moc"
