// SPDX-License-Identifier: MIT
#include "platform/log/logarea.h"
#include "platform/log/logsearch.h"
#include "platform/log/logtext.h"

#include <QTest>

using namespace Qt::StringLiterals;

using platform::LogSearch;
using platform::LogText;
using platform::SearchNeedle;

namespace {

// Every match, first to last, found forward from the start and found backward from the end:
// both must give the same list.
QByteArrayList allMatches(const LogText &text, const SearchNeedle &needle, bool backward)
{
    QByteArrayList found;
    qint64 at = backward ? text.size() : 0;
    for (;;) {
        const auto m = backward ? needle.find(text.data(), text.size(), 0, at, true)
                                : needle.find(text.data(), text.size(), at, text.size(), false);
        if (!m)
            break;
        found += text.bytes(m->start, m->end);
        at = backward ? m->start : m->start + 1;
    }
    if (backward)
        std::reverse(found.begin(), found.end());
    return found;
}

}  // namespace

class LogSearchTest : public QObject {
    Q_OBJECT

private slots:
    void findsEveryMatchBothWays_data();
    void findsEveryMatchBothWays();
    void findsAcrossStepsAndInLongParagraphs_data();
    void findsAcrossStepsAndInLongParagraphs();
    void searchesInSlicesAndWraps();
    void searchesWhileEntriesArrive();
    void nothingPastTheCasedPlanesFolds();
};

void LogSearchTest::findsEveryMatchBothWays_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QByteArrayList>("matches");

    QTest::newRow("ASCII, any case") << QByteArray("Error error ERROR eRrOr") << u"error"_s << false
                                     << QByteArrayList {"Error", "error", "ERROR", "eRrOr"};
    QTest::newRow("ASCII, matching case")
        << QByteArray("Error error ERROR") << u"error"_s << true << QByteArrayList {"error"};
    QTest::newRow("matches overlap")
        << QByteArray("aaaa") << u"AA"_s << false << QByteArrayList {"aa", "aa", "aa"};
    QTest::newRow("at the very start and end")
        << QByteArray("ab-ab") << u"ab"_s << true << QByteArrayList {"ab", "ab"};
    QTest::newRow("needle longer than the log")
        << QByteArray("ab") << u"abcdefghijklmnopqrstuvwxyz"_s << false << QByteArrayList {};
    QTest::newRow("accented letters fold")
        << QByteArray("\xc3\x89t\xc3\xa9 \xc3\xa9T\xc3\x89") << u"\u00e9t\u00e9"_s << false
        << QByteArrayList {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89"};
    QTest::newRow("accented letters, matching case")
        << QByteArray("\xc3\x89t\xc3\xa9 \xc3\xa9t\xc3\xa9") << u"\u00e9t\u00e9"_s << true
        << QByteArrayList {"\xc3\xa9t\xc3\xa9"};
    // Simple folding maps one character to one: sharp s never matches "ss".
    QTest::newRow("STRASSE is not stra\u00dfe")
        << QByteArray("stra\xc3\x9f"
                      "e STRASSE")
        << u"STRASSE"_s << false << QByteArrayList {"STRASSE"};
    QTest::newRow("stra\u00dfe is not STRASSE") << QByteArray("stra\xc3\x9f"
                                                              "e STRASSE")
                                                << u"stra\u00dfe"_s << false
                                                << QByteArrayList {"stra\xc3\x9f"
                                                                   "e"};
    QTest::newRow("capital sharp s folds to \u00df") << QByteArray("STRA\xe1\xba\x9e"
                                                                   "E stra\xc3\x9f"
                                                                   "e")
                                                     << u"stra\u00dfe"_s << false
                                                     << QByteArrayList {"STRA\xe1\xba\x9e"
                                                                        "E",
                                                                        "stra\xc3\x9f"
                                                                        "e"};
    QTest::newRow("DZ digraph in its three cases")
        << QByteArray("\xc7\x84 \xc7\x85 \xc7\x86") << u"\u01c4"_s << false
        << QByteArrayList {"\xc7\x84", "\xc7\x85", "\xc7\x86"};
    QTest::newRow("DZ digraph, matching case")
        << QByteArray("\xc7\x84 \xc7\x85 \xc7\x86") << u"\u01c5"_s << true
        << QByteArrayList {"\xc7\x85"};
    QTest::newRow("Greek sigma, final sigma and capital")
        << QByteArray("\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\xbf\xce\xb4\xce\xbf\xcf\x82 "
                      "\xce\xbf\xce\xb4\xce\xbf\xcf\x83")
        << u"\u03bf\u03b4\u03bf\u03c3"_s << false
        << QByteArrayList {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82",
                           "\xce\xbf\xce\xb4\xce\xbf\xcf\x83"};
    // A match may start with a character of another length than the needle's own.
    QTest::newRow("Kelvin sign is k") << QByteArray("K k \xe2\x84\xaa") << u"k"_s << false
                                      << QByteArrayList {"K", "k", "\xe2\x84\xaa"};
    QTest::newRow("long s is s, in the middle")
        << QByteArray("misſion mission MISSION") << u"mission"_s << false
        << QByteArrayList {"mis\xc5\xbfion", "mission", "MISSION"};
    QTest::newRow("CJK in the needle")
        << QByteArray("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad")
        << u"\u30c6\u30ad"_s << false << QByteArrayList {"\xe3\x83\x86\xe3\x82\xad"};
    QTest::newRow("emoji in the needle")
        << QByteArray("a\xf0\x9f\x98\x80z a\xf0\x9f\x98\x81z") << u"A\U0001F600Z"_s << false
        << QByteArrayList {"a\xf0\x9f\x98\x80z"};
    // What the log shows for a control byte the server sent: its Control Picture.
    QTest::newRow("Control Pictures in the needle")
        << QByteArray("ring \xe2\x90\x87 esc \xe2\x90\x9b") << u"\u2407 esc"_s << false
        << QByteArrayList {"\xe2\x90\x87 esc"};
    QTest::newRow("a line break needs one in the needle")
        << QByteArray("abc\r\ndef") << u"cd"_s << false << QByteArrayList {};
    QTest::newRow("CR LF in the needle matches the log's line break")
        << QByteArray("abc\r\ndef") << u"C\r\nD"_s << false << QByteArrayList {"c\nd"};
    QTest::newRow("a lone CR in the needle too")
        << QByteArray("abc\r\ndef") << u"c\rd"_s << true << QByteArrayList {"c\nd"};
    QTest::newRow("next to a CR LF")
        << QByteArray("one\r\ntwo\r\n") << u"two"_s << true << QByteArrayList {"two"};
}

void LogSearchTest::findsEveryMatchBothWays()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    QFETCH(QByteArrayList, matches);
    LogText text;
    text.appendEntry(entry);
    const SearchNeedle n(needle, matchCase);
    QCOMPARE(allMatches(text, n, false), matches);
    QCOMPARE(allMatches(text, n, true), matches);
}

void LogSearchTest::findsAcrossStepsAndInLongParagraphs_data()
{
    QTest::addColumn<qint64>("at");
    QTest::addColumn<bool>("lineBreaks");
    const qint64 step = platform::LogArea::kStep;
    for (qint64 at :
         {qint64(0), qint64(15), qint64(16), qint64(17), step - 3, step - 1, step, 3 * step + 5}) {
        QTest::addRow("at %lld, in lines", qlonglong(at)) << at << true;
        QTest::addRow("at %lld, in one paragraph", qlonglong(at)) << at << false;
    }
}

// The text grows a step at a time in its area; a match may lie across the end of a step, at
// either end of a 16-byte scan, or in a paragraph of megabytes.
void LogSearchTest::findsAcrossStepsAndInLongParagraphs()
{
    QFETCH(qint64, at);
    QFETCH(bool, lineBreaks);
    QByteArray filler;
    while (filler.size() < 5 * platform::LogArea::kStep)
        filler += lineBreaks ? "some words of chat, needles and nee\r\n" : "some words nee dle ";
    QByteArray entry = filler.left(at)
        + "N\xc3\xa9"
          "edle!"
        + filler.left(200);
    LogText text;
    text.appendEntry(entry);
    const qint64 start = text.bytes(0, text.size())
                             .indexOf("N\xc3\xa9"
                                      "edle!");
    QVERIFY(start >= 0);
    for (bool matchCase : {false, true}) {
        const SearchNeedle n(matchCase ? u"N\u00e9edle!"_s : u"n\u00c9EDLE!"_s, matchCase);
        const auto forward = n.find(text.data(), text.size(), 0, text.size(), false);
        const auto backward = n.find(text.data(), text.size(), 0, text.size(), true);
        QVERIFY(forward && backward);
        QCOMPARE(forward->start, start);
        QCOMPARE(backward->start, start);
        QCOMPARE(forward->end, start + 8);
    }
}

void LogSearchTest::searchesInSlicesAndWraps()
{
    LogText text;
    text.appendEntry("the word near the start");
    QByteArray lines;
    for (int i = 0; i < 100000; ++i)
        lines += "line " + QByteArray::number(i) + " of many, and nothing to find here\r\n";
    for (int i = 0; i < 10; ++i)
        text.appendEntry(lines);
    const SearchNeedle needle(u"WORD"_s, false);

    // Backward from the end: slice after slice, then found near the start, without wrapping.
    LogSearch search;
    search.start(text, needle, text.size(), true);
    int slices = 0;
    double progress = 0;
    while (!search.run(1)) {
        QVERIFY(search.progress() >= progress);
        progress = search.progress();
        ++slices;
    }
    QVERIFY2(slices > 1, "the search never gave the loop a turn");
    QVERIFY(search.match());
    QCOMPARE(search.match()->start, 4);
    QVERIFY(!search.wrapped());

    // Forward from past it: the search wraps to find it.
    search.start(text, needle, 10, false);
    while (!search.run(5)) {}
    QVERIFY(search.match());
    QCOMPARE(search.match()->start, 4);
    QVERIFY(search.wrapped());

    // Not there: both passes end with nothing.
    search.start(text, SearchNeedle(u"absent"_s, false), 0, false);
    while (!search.run(5)) {}
    QVERIFY(!search.match());
    QCOMPARE(search.progress(), 1.0);

    // Stopped: it ends at once.
    search.start(text, needle, text.size(), true);
    search.stop();
    QVERIFY(!search.running());
    QVERIFY(search.run(5));
}

// Entries that arrive between slices neither move what is searched nor end the search; they
// are for the next search to find.
void LogSearchTest::searchesWhileEntriesArrive()
{
    LogText text;
    text.appendEntry("needle at the start");
    for (int i = 0; i < 200; ++i)
        text.appendEntry(QByteArray(64 << 10, 'x'));
    LogSearch search;
    search.start(text, SearchNeedle(u"needle"_s, true), text.size(), true);
    int arrived = 0;
    while (!search.run(0)) {
        text.appendEntry("a needle that arrived later");
        ++arrived;
    }
    QVERIFY(arrived > 0);
    QVERIFY(search.match());
    QCOMPARE(search.match()->start, 0);
    // Cleared under a running search: it ends, finding nothing.
    search.start(text, SearchNeedle(u"nothing like it"_s, true), text.size(), true);
    QVERIFY(!search.run(0));
    text.clear();
    QVERIFY(search.run(0));
    QVERIFY(!search.match());
}

// Ignoring case, the needle's first character is looked for in every case it has, from a table
// of foldings made over the first two planes alone: a letter with case beyond them, as a newer
// Qt might bring, would never be found.
void LogSearchTest::nothingPastTheCasedPlanesFolds()
{
    for (char32_t c = SearchNeedle::kLastCased + 1; c <= 0x10ffff; ++c) {
        if (QChar::toCaseFolded(c) != c)
            QFAIL(qPrintable(QStringLiteral("U+%1 folds").arg(uint(c), 0, 16)));
    }
}

QTEST_GUILESS_MAIN(LogSearchTest)
#include "tst_logsearch.moc"
