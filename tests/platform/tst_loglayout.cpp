// SPDX-License-Identifier: MIT
// The log's line layout on its own: a text, a width and a font, no view.
#include "platform/log/loglayout.h"

#include <QFontMetrics>
#include <QTest>
#include <QTextLayout>

using platform::LogLayout;
using platform::LogText;

namespace {

QFont testFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    return font;
}

// Every visual line from the first, by nextLine().
QList<LogLayout::LinePos> allLines(LogLayout &layout)
{
    QList<LogLayout::LinePos> lines {{0, 0}};
    while (const auto next = layout.nextLine(lines.back()))
        lines.append(*next);
    return lines;
}

}  // namespace

class LogLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void wrapsAtTheWidthAndWalksEveryLine();
    void fillsThePageFromTheBottom();
    void movesOverWholeCharacters_data();
    void movesOverWholeCharacters();
    void movesAcrossAndAlongLines();
    void findsPositionsAndRectsAgain();
};

// Lines stay within the width, follow each other through every segment and back, and a
// narrower width gives more lines of the same text.
void LogLayoutTest::wrapsAtTheWidthAndWalksEveryLine()
{
    LogText text;
    QByteArray words;
    for (int i = 0; i < 2000; ++i)
        words += "word" + QByteArray::number(i) + ' ';  // several segments
    text.appendEntry("first");
    text.appendEntry(words);
    text.appendEntry("");
    text.appendEntry("last");
    QVERIFY(text.segmentCount() > 5);

    LogLayout layout(text);
    layout.setFont(testFont());
    layout.setPageSize({300, 200});
    const QList<LogLayout::LinePos> lines = allLines(layout);
    QCOMPARE(lines.back(), layout.lastLine());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const LogLayout::Laid &laid = layout.layout(lines[i].segment);
        QVERIFY(laid.layout->lineAt(lines[i].line).naturalTextWidth() <= 300);
        if (i > 0)
            QCOMPARE(layout.previousLine(lines[i]), lines[i - 1]);
    }
    QVERIFY(!layout.previousLine({0, 0}));
    QCOMPARE(layout.stepLines({0, 0}, 10).line, lines[10]);
    QVERIFY(!layout.stepLines({0, 0}, 10).ranOut);
    const LogLayout::Step past = layout.stepLines(lines[3], -10);
    QCOMPARE(past.line, lines[0]);
    QVERIFY(past.ranOut);

    // Every position of the long paragraph is on the line that holds it.
    const qint64 start = text.paragraphStart(1);
    for (qint64 p = start; p < text.paragraphEnd(1); p += 97) {
        const LogLayout::LinePos pos = layout.lineOf(p);
        const LogLayout::Laid &laid = layout.layout(pos.segment);
        const QTextLine line = laid.layout->lineAt(pos.line);
        const int index = laid.toIndex(p);
        QVERIFY(index >= line.textStart() && index <= line.textStart() + line.textLength());
    }

    layout.setPageSize({150, 200});
    QVERIFY(allLines(layout).size() > lines.size() * 3 / 2);
}

// The top that shows a line last holds as many whole lines as fit, and one more would not.
void LogLayoutTest::fillsThePageFromTheBottom()
{
    LogText text;
    for (int i = 0; i < 100; ++i)
        text.appendEntry("line " + QByteArray::number(i));
    LogLayout layout(text);
    layout.setFont(testFont());
    layout.setPageSize({400, 100});
    const LogLayout::LinePos bottom = layout.lastLine();
    const LogLayout::LinePos top = layout.topShowing(bottom);
    qreal used = 0;
    for (LogLayout::LinePos at = top; at <= bottom; at = layout.nextLine(at).value_or(bottom)) {
        used += layout.lineHeight(at);
        if (at == bottom)
            break;
    }
    QVERIFY(used <= 100);
    QVERIFY(used + layout.lineHeight(*layout.previousLine(top)) > 100);

    // The segments placed from there reach the bottom of the page and no further.
    const auto placed = layout.place(top, 100);
    QCOMPARE(placed.front().segment, top.segment);
    QCOMPARE(placed.back().segment, bottom.segment);
    QCOMPARE(placed.front().y, 0);
}

void LogLayoutTest::movesOverWholeCharacters_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QList<qint64>>("stops");  // every caret stop, as byte offsets
    QTest::newRow("ascii") << QByteArray("ab") << QList<qint64> {0, 1, 2, 3};
    QTest::newRow("two-byte") << QByteArray("\xc3\xa9x") << QList<qint64> {0, 2, 3, 4};
    QTest::newRow("surrogate pair")
        << QByteArray("a\xf0\x9f\x98\x80z") << QList<qint64> {0, 1, 5, 6, 7};
    QTest::newRow("mark joins its letter")
        << QByteArray("e\xcc\x81o") << QList<qint64> {0, 3, 4, 5};
}

// The caret steps over whole characters in byte offsets, both ways, and over the line break.
void LogLayoutTest::movesOverWholeCharacters()
{
    QFETCH(QByteArray, entry);
    QFETCH(QList<qint64>, stops);
    LogText text;
    text.appendEntry(entry);
    LogLayout layout(text);
    layout.setFont(testFont());
    layout.setPageSize({400, 100});
    for (qsizetype i = 0; i + 1 < stops.size(); ++i) {
        QCOMPARE(layout.nextPosition(stops[i], false), stops[i + 1]);
        QCOMPARE(layout.previousPosition(stops[i + 1], false), stops[i]);
    }
}

// Lines: Home and End of a wrapped line, Up and Down at one x, by words.
void LogLayoutTest::movesAcrossAndAlongLines()
{
    LogText text;
    QByteArray words;
    for (int i = 0; i < 40; ++i)
        words += "w" + QByteArray::number(i % 10) + "xyz ";
    text.appendEntry(words);
    text.appendEntry("tail");
    LogLayout layout(text);
    layout.setFont(testFont());
    layout.setPageSize({120, 400});
    QVERIFY(layout.lineCount(0) > 3);

    const LogLayout::Laid &laid = layout.layout(0);
    const QTextLine second = laid.layout->lineAt(1);
    const qint64 inSecond = laid.toPosition(second.textStart() + 2);
    QCOMPARE(layout.lineStartOrEnd(inSecond, false), laid.toPosition(second.textStart()));
    // The end of a wrapped line is before the blank the line wraps at.
    const qint64 end = layout.lineStartOrEnd(inSecond, true);
    QCOMPARE(text.at(end), ' ');
    QCOMPARE(layout.lineOf(end).line, 1);

    std::optional<qreal> x;
    const qint64 below = layout.verticalMove(inSecond, 1, x);
    QVERIFY(x);
    QCOMPARE(layout.lineOf(below).line, 2);
    QCOMPARE(layout.verticalMove(below, -1, x), inSecond);
    QCOMPARE(layout.verticalMove(inSecond, -5, x), 0);
    QCOMPARE(layout.verticalMove(inSecond, 1000, x), text.size());

    QCOMPARE(layout.nextPosition(0, true), 6);  // "w0xyz " then the next word
    QCOMPARE(layout.previousPosition(6, true), 0);
    using Range = std::pair<qint64, qint64>;
    QCOMPARE(layout.wordAt(8), Range(6, 11));
    QCOMPARE(layout.wordAt(5), Range(0, 5));  // just after a word: that word
}

// Hit testing and character rectangles agree on every position the page shows.
void LogLayoutTest::findsPositionsAndRectsAgain()
{
    LogText text;
    text.appendEntry("caf\xc3\xa9 \xf0\x9f\x98\x80 and more words to wrap the line");
    text.appendEntry("second");
    LogLayout layout(text);
    layout.setFont(testFont());
    layout.setPageSize({150, 300});
    const auto placed = layout.place({0, 0}, 300);
    QCOMPARE(placed.size(), size_t(text.segmentCount()));
    for (qint64 p = 0; p < text.size(); p = layout.nextPosition(p, false)) {
        if (text.at(p) == '\n')
            continue;
        const QRectF rect = layout.characterRect(placed, p);
        QVERIFY2(!rect.isEmpty(), qPrintable(QString::number(p)));
        QCOMPARE(layout.positionAt(placed, rect.center() - QPointF(rect.width() / 4, 0)), p);
    }
    // Below the last line: the (empty) last paragraph.
    QCOMPARE(layout.positionAt(placed, {5, 1000}), text.size());
}

QTEST_MAIN(LogLayoutTest)
#include "tst_loglayout.moc"
