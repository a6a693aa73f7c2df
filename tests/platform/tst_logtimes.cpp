// SPDX-License-Identifier: MIT
#include "platform/log/entrytimes.h"
#include "platform/log/logaccessible.h"
#include "platform/log/logmemo.h"
#include "platform/log/logsavedialog.h"
#include "platform/log/logtimegutter.h"
#include "platform/log/savetimes.h"
#include "support/clock.h"
#include "support/frames.h"
#include "support/shownlog.h"
#include "support/userlocale.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace Qt::StringLiterals;

using platform::EntryTimes;
using platform::LogTimeGutter;
using platform::TLogMemo;

namespace {

// Entries that arrive over a clock the test sets, on a morning and an evening: the three
// lines of the second entry have one time, at its first line.
struct Arrival {
    QByteArray text;
    QDateTime at;
};
const QList<Arrival> kArrivals = {
    {"good morning", QDateTime(QDate(2026, 3, 14), QTime(9, 5, 3, 250))},
    {"two\r\nlines\r\nand a third", QDateTime(QDate(2026, 3, 14), QTime(14, 30, 0))},
    {"", QDateTime(QDate(2026, 3, 14), QTime(14, 30, 1))},
    {"late", QDateTime(QDate(2026, 3, 14), QTime(23, 59, 59))},
};

void appendArrivals(TLogMemo &log)
{
    for (const Arrival &a : kArrivals) {
        setTestClock(a.at);
        log.appendLine(QByteArrayView(a.text));
    }
    setTestClock(std::nullopt);
}

// The rows of `image` that hold anything but its background (the top left pixel's colour),
// left of `right`.
QList<int> inkedRows(const QImage &image, int right)
{
    QList<int> rows;
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < right; ++x) {
            if (image.pixel(x, y) != background) {
                rows.append(y);
                break;
            }
        }
    }
    return rows;
}

}  // namespace

// When each entry arrived: what the log stores of it, the gutter of Show Times, the attribute
// assistive technology reads, and a save with the times. (The index itself, EntryTimes, is
// tst_logstore's, which also runs under ThreadSanitizer.)
class LogTimesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void storesEachEntrysTime();
    void drawsTimesInAGutterLeavingTheText();
    void turnsOnFromTheContextMenu();
    void tellsEachEntrysTimeInItsRun();
    void savesEachEntrysTimeBeforeItsFirstLine();
};

void LogTimesTest::initTestCase()
{
    // Half an hour off a whole hour from UTC, so that an offset's minutes count.
    qputenv("TZ", "IST-5:30");
    tzset();
    setTestLocale(QLocale(QLocale::English, QLocale::UnitedStates));
}

void LogTimesTest::storesEachEntrysTime()
{
    TLogMemo log;
    appendArrivals(log);
    const EntryTimes &times = log.content().times();
    QCOMPARE(times.size(), kArrivals.size());
    qint64 start = 0;
    for (qsizetype i = 0; i < kArrivals.size(); ++i) {
        QCOMPARE(times[i].start, start);
        QCOMPARE(times[i].msecs, kArrivals[i].at.toMSecsSinceEpoch());
        start += kArrivals[i].text.size() - kArrivals[i].text.count('\r') + 1;
    }
    log.clear();
    QCOMPARE(times.size(), 0);
}

void LogTimesTest::drawsTimesInAGutterLeavingTheText()
{
    ShownLog log(400, 200);
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    {
        FrameWatch frames(log);
        appendArrivals(log);
        QVERIFY(frames.waitDrawn());
    }
    const QImage without = log.viewport()->grab().toImage();
    const QString copied = [&log] {
        log.selectAll();
        log.copy();
        return QApplication::clipboard()->text();
    }();
    log.setSelection(0, 0);

    QVERIFY(!log.showTimes());
    {
        // The gutter learns where each entry's first line is from the log's next frame.
        FrameWatch frames(log);
        log.setShowTimes(true);
        QVERIFY(frames.waitDrawn());
    }
    QVERIFY(log.showTimes());
    auto *gutter = log.findChild<LogTimeGutter *>();
    QVERIFY(gutter && gutter->isVisible());
    // The gutter is left of the viewport, which keeps its size less the gutter's width.
    QCOMPARE(gutter->geometry().right() + 1, log.viewport()->geometry().left());
    QCOMPARE(gutter->height(), log.viewport()->height());
    QCOMPARE(gutter->width(), LogTimeGutter::widthFor(log.font()));
    QVERIFY(gutter->width() >= QFontMetrics(log.font()).horizontalAdvance(u"12:59:59 PM"_s));

    const QImage shot = log.grab().toImage();
    if (const QByteArray dir = qgetenv("CHATCLIENT_SHOTS"); !dir.isEmpty())
        shot.save(QString::fromLocal8Bit(dir) + u"/logtimes.png"_s);

    // The times in the user's format, one at the first line of each entry, none at the lines
    // after the first.
    QCOMPARE(LogTimeGutter::timeText(kArrivals[0].at.toMSecsSinceEpoch()), u"9:05:03 AM"_s);
    QCOMPARE(LogTimeGutter::timeText(kArrivals[3].at.toMSecsSinceEpoch()), u"11:59:59 PM"_s);
    const QImage times = gutter->grab().toImage();
    const QList<int> rows = inkedRows(times, times.width() - 8);
    const int spacing = QFontMetrics(log.font()).lineSpacing();
    const int top = log.characterRect(0).top();
    // Lines: 0 "good morning", 1-3 the second entry, 4 the empty one, 5 "late".
    for (int line = 0; line < 6; ++line) {
        const bool first = line == 0 || line == 1 || line == 4 || line == 5;
        const bool inked = std::any_of(rows.begin(), rows.end(), [&](int y) {
            return y >= top + line * spacing && y < top + (line + 1) * spacing;
        });
        QVERIFY2(inked == first, qPrintable(QStringLiteral("line %1").arg(line)));
    }

    // The text is drawn as it was, its positions, Copy and the accessible text as they were.
    QImage with = log.viewport()->grab().toImage();
    QCOMPARE(with.copy(0, 0, without.width() - gutter->width(), with.height()),
             without.copy(0, 0, without.width() - gutter->width(), without.height()));
    log.selectAll();
    log.copy();
    QCOMPARE(QApplication::clipboard()->text(), copied);
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&log)->textInterface();
    QCOMPARE(text->text(0, text->characterCount()), copied);

    // A time's width follows the font.
    QFont big = log.font();
    big.setPixelSize(30);
    log.setFont(big);
    QApplication::processEvents();
    QCOMPARE(gutter->width(), LogTimeGutter::widthFor(big));
    QCOMPARE(gutter->geometry().right() + 1, log.viewport()->geometry().left());

    // A change of the locale's time format is followed: a 24-hour clock, no designator.
    const int twelveHours = gutter->width();
    setTestLocale(QLocale(QLocale::German, QLocale::Germany));
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(qApp, &change);
    QCOMPARE(LogTimeGutter::timeText(kArrivals[3].at.toMSecsSinceEpoch()), u"23:59:59"_s);
    log.viewport()->update();
    QTRY_VERIFY(gutter->width() < twelveHours);
    QCOMPARE(gutter->width(), LogTimeGutter::widthFor(big));
    QCOMPARE(gutter->geometry().right() + 1, log.viewport()->geometry().left());
    setTestLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::sendEvent(qApp, &change);

    log.setShowTimes(false);
    QVERIFY(!log.findChild<LogTimeGutter *>());
    QCOMPARE(log.viewport()->geometry().left(), log.contentsRect().left());
}

void LogTimesTest::turnsOnFromTheContextMenu()
{
    ShownLog log(400, 200);
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    appendArrivals(log);
    const auto choose = [&log](bool expectChecked) {
        bool found = false;
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *action : menu->actions()) {
                if (action->text() == u"Show Times"_s) {
                    found = true;
                    QVERIFY(action->isCheckable());
                    QCOMPARE(action->isChecked(), expectChecked);
                    action->trigger();
                }
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                                log.viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(log.viewport(), &event);
        QVERIFY(found);
    };
    choose(false);
    QTRY_VERIFY(log.showTimes());
    choose(true);
    QTRY_VERIFY(!log.showTimes());
}

void LogTimesTest::tellsEachEntrysTimeInItsRun()
{
    ShownLog log(400, 200);
    appendArrivals(log);
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(&log)->textInterface();
    const int count = text->characterCount();
    // Each entry's run: from its first character to the next entry's.
    struct Run {
        int start;
        int end;
        QString time;
    };
    const QList<Run> runs = {{0, 13, u"20260314T090503.250+0530"_s},
                             {13, 35, u"20260314T143000.000+0530"_s},
                             {35, 36, u"20260314T143001.000+0530"_s},
                             {36, count, u"20260314T235959.000+0530"_s}};
    QCOMPARE(runs.back().end, 41);
    for (const Run &run : runs) {
        for (int offset = run.start; offset < run.end; ++offset) {
            int start = -2;
            int end = -2;
            const QString attributes = text->attributes(offset, &start, &end);
            QCOMPARE(start, run.start);
            QCOMPARE(end, run.end);
            QVERIFY2(attributes.startsWith(u"font-family:"_s), qPrintable(attributes));
            QVERIFY2(attributes.endsWith(u";arrived:"_s + run.time + u';'), qPrintable(attributes));
        }
    }
    QCOMPARE(
        platform::entryTimeAttribute(
            QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc()).toMSecsSinceEpoch()),
        u"arrived:20260102T083405.006+0530;"_s);
}

namespace {

// The log saved through its Save Log As, as the user's choice of a path would save it.
QByteArray saved(TLogMemo &log, const QString &path)
{
    log.saveDialog().save(path);
    if (!QTest::qWaitFor([&log] { return !log.saveDialog().saving(); }, 10000))
        return "the save did not end";
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no file");
}

}  // namespace

void LogTimesTest::savesEachEntrysTimeBeforeItsFirstLine()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    ShownLog log(400, 200);
    appendArrivals(log);
    const QByteArray asCopied = "good morning\ntwo\nlines\nand a third\n\nlate\n";
    // Off: what Copy gives.
    QCOMPARE(saved(log, folder.filePath(u"off.txt"_s)), asCopied);
    log.selectAll();
    log.copy();
    QCOMPARE(QApplication::clipboard()->text().toUtf8(), asCopied);

    // On: each entry's first line after its time, on one day without the date.
    log.setShowTimes(true);
    QCOMPARE(saved(log, folder.filePath(u"on.txt"_s)),
             QByteArray("[09:05:03] good morning\n[14:30:00] two\nlines\nand a third\n"
                        "[14:30:01] \n[23:59:59] late\n"));

    // Over two days, with the date; a clock set back to the day before counts as well.
    setTestClock(QDateTime(QDate(2026, 3, 15), QTime(0, 0, 1)));
    log.appendLine(QByteArrayView("after midnight"));
    setTestClock(QDateTime(QDate(2026, 3, 14), QTime(23, 59, 30)));
    log.appendLine(QByteArrayView("set back"));
    setTestClock(std::nullopt);
    QCOMPARE(saved(log, folder.filePath(u"days.txt"_s)),
             QByteArray("[2026-03-14 09:05:03] good morning\n[2026-03-14 14:30:00] two\nlines\n"
                        "and a third\n[2026-03-14 14:30:01] \n[2026-03-14 23:59:59] late\n"
                        "[2026-03-15 00:00:01] after midnight\n[2026-03-14 23:59:30] set back\n"));
    log.setShowTimes(false);
    QCOMPARE(saved(log, folder.filePath(u"off-again.txt"_s)),
             asCopied + "after midnight\nset back\n");

    // The local time of each entry, across the quarters of an hour in which the offset from
    // UTC is looked up, with and without dates.
    const qint64 base = QDateTime(QDate(2026, 3, 14), QTime(23, 44, 59, 999)).toMSecsSinceEpoch();
    for (const qint64 step : {qint64(0), qint64(1), qint64(15 * 60 * 1000), qint64(-86400000)}) {
        for (const bool withDate : {false, true}) {
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(base + step);
            const QString expected
                = local.toString(withDate ? u"[yyyy-MM-dd HH:mm:ss] "_s : u"[HH:mm:ss] "_s);
            QCOMPARE(platform::SaveTimes::prefix(base + step, withDate), expected.toUtf8());
        }
    }

    // Marks on either side of a change of summer time, in a zone that has one: each entry's
    // local time, as the system gives it.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    const qint64 change
        = QDateTime(QDate(2026, 3, 29), QTime(1, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    EntryTimes times;
    const qint64 at[] = {change - 1, change, change + 1000, change + 3600 * 1000};
    for (qint64 i = 0; i < 4; ++i) {
        times.reserve(1);
        times.push_back(i * 10, at[i]);
    }
    const platform::SaveTimes marks(times, 35);
    QList<QByteArray> texts;
    for (qint64 mark = marks.next(0, 35); mark >= 0; mark = marks.next(mark + 1, 35))
        texts.append(marks.textAt(mark));
    qputenv("TZ", "IST-5:30");
    tzset();
    QCOMPARE(texts,
             (QList<QByteArray> {"[01:59:59] ", "[03:00:00] ", "[03:00:01] ", "[04:00:00] "}));
    QCOMPARE(marks.next(31, 35), -1);
    QCOMPARE(marks.next(0, 0), -1);
}

QTEST_MAIN(LogTimesTest)
#include "tst_logtimes.moc"
