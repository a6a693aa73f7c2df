// SPDX-License-Identifier: MIT
#include "platform/log/logannouncer.h"
#include "platform/log/logtext.h"

#include <QTest>

using namespace Qt::StringLiterals;

using platform::LogAnnouncer;
using platform::LogText;
using platform::Untold;

class LogAnnouncerTest : public QObject {
    Q_OBJECT

private slots:
    void describesNewText_data();
    void describesNewText();
    void tellsWhatCameInOrderAndBounded_data();
    void tellsWhatCameInOrderAndBounded();
};

void LogAnnouncerTest::describesNewText_data()
{
    // Only the entries column lies in the described range; before and after surround it in the
    // same log, to show that neither leaks into what is said.
    QTest::addColumn<QList<QByteArray>>("before");
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QList<QByteArray>>("after");
    QTest::addColumn<QString>("said");

    const QByteArray a300(300, 'a');
    QTest::newRow("one line") << QList<QByteArray> {}
                              << QList<QByteArray> {"INCOMING-ONE from bob\r\n"}
                              << QList<QByteArray> {} << QStringLiteral("INCOMING-ONE from bob");
    // "older" has no line break of its own; the log ends each entry with one, so "new" still
    // starts a line.
    QTest::newRow("only what is new")
        << QList<QByteArray> {"old\r\n", "older"} << QList<QByteArray> {"new"}
        << QList<QByteArray> {} << QStringLiteral("new");
    QTest::newRow("lines one to a line, empty ones left out")
        << QList<QByteArray> {} << QList<QByteArray> {"one\r\n", "", "two\r\n\r\nthree"}
        << QList<QByteArray> {} << QStringLiteral("one\ntwo\nthree");
    QTest::newRow("not what came after")
        << QList<QByteArray> {} << QList<QByteArray> {"told\r\n", "told too"}
        << QList<QByteArray> {">>  not told\r\n"} << QStringLiteral("told\ntold too");
    // The expected null QString compares equal to any empty string, so this row asks only that
    // nothing is said.
    QTest::newRow("nothing but line breaks")
        << QList<QByteArray> {"x"} << QList<QByteArray> {"", "\r\n", "\n"} << QList<QByteArray> {}
        << QString();
    QTest::newRow("five lines are said")
        << QList<QByteArray> {} << QList<QByteArray> {"1\r\n2\r\n3\r\n4\r\n5"}
        << QList<QByteArray> {} << QStringLiteral("1\n2\n3\n4\n5");
    // Lines are counted across entries: three from the first, one from "4" and two from "5\n6"
    // make six, one more than is read out.
    QTest::newRow("six lines are counted")
        << QList<QByteArray> {} << QList<QByteArray> {"1\r\n2\r\n3", "4", "5\n6"}
        << QList<QByteArray> {} << QStringLiteral("6 new lines");
    // The blank line between 1 and 2 counts here, giving 4 + 1 + 2 = 7, whereas a burst short
    // enough to be read out leaves blank lines out.
    QTest::newRow("a burst is counted by the lines it spans, blank ones too")
        << QList<QByteArray> {"old"} << QList<QByteArray> {"1\r\n\r\n2\r\n3", "4", "5\n6"}
        << QList<QByteArray> {"not told"} << QStringLiteral("7 new lines");
    QTest::newRow("300 characters are said whole")
        << QList<QByteArray> {} << QList<QByteArray> {a300} << QList<QByteArray> {}
        << QString::fromLatin1(a300);
    QTest::newRow("the 301st is counted")
        << QList<QByteArray> {} << QList<QByteArray> {a300 + "b"} << QList<QByteArray> {}
        << QString::fromLatin1(a300) + QStringLiteral(" and 1 more character");
    QTest::newRow("a long line is cut")
        << QList<QByteArray> {} << QList<QByteArray> {QByteArray(10'000'000, 'z')}
        << QList<QByteArray> {}
        << QString(300, u'z') + QStringLiteral(" and 9999700 more characters");
    // The 200 a's, the break between the entries and 99 b's fill the 300, which leaves 101 b's.
    // The break after the last entry is not counted.
    QTest::newRow("line breaks count as characters")
        << QList<QByteArray> {} << QList<QByteArray> {QByteArray(200, 'a'), QByteArray(200, 'b')}
        << QList<QByteArray> {}
        << QString(200, u'a') + u'\n' + QString(99, u'b')
            + QStringLiteral(" and 101 more characters");
    // Each é takes two bytes in the log, so the 800 bytes are 400 characters, of which 100 are
    // left after the cut.
    QTest::newRow("characters, not bytes")
        << QList<QByteArray> {} << QList<QByteArray> {QString(400, u'\u00e9').toUtf8()}
        << QList<QByteArray> {}
        << QString(300, u'\u00e9') + QStringLiteral(" and 100 more characters");
    // The emoji is two UTF-16 units, at 299 and 300, so a cut at 300 would split it. The cut moves
    // back to 299, and the rest is counted in units: 2 for the emoji and 4 for " end" make 6.
    QTest::newRow("a pair of surrogates is not cut")
        << QList<QByteArray> {} << QList<QByteArray> {QByteArray(299, 'a') + "\xf0\x9f\x98\x80 end"}
        << QList<QByteArray> {} << QString(299, u'a') + QStringLiteral(" and 6 more characters");
}

void LogAnnouncerTest::describesNewText()
{
    QFETCH(QList<QByteArray>, before);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QList<QByteArray>, after);
    QFETCH(QString, said);
    LogText text;
    for (const QByteArray &entry : before)
        text.appendEntry(entry);
    // The log only grows here, so its size before and after the entries gives their byte range,
    // the line break after the last one included.
    const qint64 from = text.size();
    for (const QByteArray &entry : entries)
        text.appendEntry(entry);
    const qint64 to = text.size();
    for (const QByteArray &entry : after)
        text.appendEntry(entry);
    QCOMPARE(LogAnnouncer::describe(text, from, to), said);
}

// What waits is told as one, in the order it came: the program's messages and the runs of text
// between them; a message said again at once is told once; of many, the latest kMaxParts wait;
// an emptied log leaves its messages.
void LogAnnouncerTest::tellsWhatCameInOrderAndBounded_data()
{
    QTest::addColumn<QStringList>("steps");  // "+text": an entry arrives; "clear": the log is
                                             // emptied; else a message
    QTest::addColumn<QString>("said");

    // The two entries in a row form one run of text, while the messages on either side stay apart
    // from it and keep their places.
    QTest::newRow("a message, the text after it, then a message")
        << QStringList {u"Connected to 127.0.0.1"_s, u"+hello\r\n"_s, u"+there"_s,
                        u"Disconnected"_s}
        << u"Connected to 127.0.0.1\nhello\nthere\nDisconnected"_s;
    QTest::newRow("text, a message, more text")
        << QStringList {u"+before\r\n"_s, u"Not found"_s, u"+after"_s}
        << u"before\nNot found\nafter"_s;
    QTest::newRow("the same message again at once is told once")
        << QStringList {u"Not found"_s, u"Not found"_s, u"Not found"_s} << u"Not found"_s;
    QTest::newRow("the log emptied keeps the messages")
        << QStringList {u"+gone"_s, u"Disconnected"_s, u"clear"_s} << u"Disconnected"_s;
    // Odd steps are text and even ones messages, so no two neighbours can join into one run or be
    // dropped as a repeat, and each step is a part of its own. Were kMaxParts 4, there would be 12
    // steps and the last four, 9 to 12, would be expected.
    QStringList many;
    QStringList latest;
    for (int i = 1; i <= 3 * LogAnnouncer::kMaxParts; ++i) {
        many.append(i % 2 ? QStringLiteral("+line %1\r\n").arg(i)
                          : QStringLiteral("Message %1").arg(i));
        if (i > 2 * LogAnnouncer::kMaxParts)
            latest.append(i % 2 ? QStringLiteral("line %1").arg(i) : many.back());
    }
    QTest::newRow("of many, the latest wait") << many << latest.join(u'\n');
}

void LogAnnouncerTest::tellsWhatCameInOrderAndBounded()
{
    QFETCH(QStringList, steps);
    LogText text;
    Untold untold;
    for (const QString &step : steps) {
        if (step == u"clear") {
            text.clear();
            // What waits refers to text by its offsets in the log, and those mean nothing once the
            // log is cleared, so both are emptied together.
            untold.dropText();
        } else if (step.startsWith(u'+')) {
            // The offset is read before the append, since afterwards the size is already the end
            // of the new run.
            const qint64 from = text.size();
            text.appendEntry(step.sliced(1).toUtf8());
            untold.arrived(from, text.size());
        } else {
            untold.tell(step);
        }
    }
    // Taking also empties what waits, so a second take gives an empty string and nothing is
    // announced twice.
    QTEST(untold.take(text), "said");
    QVERIFY(untold.empty());
    QCOMPARE(untold.take(text), QString());
}

QTEST_APPLESS_MAIN(LogAnnouncerTest)
#include "tst_logannouncer.moc"
