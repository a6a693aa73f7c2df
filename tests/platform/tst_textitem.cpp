// SPDX-License-Identifier: MIT
// The items of a text that boundary queries find, on the text alone, without a widget.
#include "platform/textitem.h"

#include <QtTest>

using namespace platform;

// Checks textItem, which finds the character, word, sentence or line at, before or after an offset
// and reports where it starts and ends. One table drives one test function: each row gives a text,
// a query and the expected item with its start, and the end is worked out from those two. Offsets
// count UTF-16 units, and an end is the offset just past the item. An empty item at a real
// position is told apart from no item at all by its start, which is -1 when there is none.
class TextItemTest : public QObject {
    Q_OBJECT

private slots:
    void findsTheItemAroundAnOffset_data();
    void findsTheItemAroundAnOffset();
};

void TextItemTest::findsTheItemAroundAnOffset_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("start");

    const QString address = QStringLiteral("127.0.0.1");
    // Offsets used below: the marks and blanks fill 0 to 3, "hello" starts at 4, the blank after
    // it is 9, "there" starts at 10, "Bye" at 17, and the length is 20.
    const QString chat = QStringLiteral(">>  hello there. Bye");
    const auto word = int(QAccessible::WordBoundary);
    const auto sentence = int(QAccessible::SentenceBoundary);
    const auto character = int(QAccessible::CharBoundary);
    const auto line = int(QAccessible::LineBoundary);
    const auto at = int(TextItem::At);
    const auto before = int(TextItem::Before);
    const auto after = int(TextItem::After);
    // Offset 9 is the text's length, one past the last character. A word query there still answers
    // with the last word, whereas a character query at the same offset gives an empty item at 9.
    QTest::newRow("the address is one word, at its end too")
        << address << word << at << 9 << address << 0;
    QTest::newRow("the last sentence at the end")
        << chat << sentence << at << 20 << QStringLiteral("Bye") << 17;
    QTest::newRow("the marks before the first word")
        << chat << word << at << 0 << QStringLiteral(">>  ") << 0;
    QTest::newRow("a word") << chat << word << at << 6 << QStringLiteral("hello") << 4;
    QTest::newRow("the blank after a word") << chat << word << at << 9 << QStringLiteral(" ") << 9;
    // Blanks are items of their own, so the neighbour of "there" is the blank at 9 and not
    // "hello".
    QTest::newRow("the word before") << chat << word << before << 10 << QStringLiteral(" ") << 9;
    QTest::newRow("the word after") << chat << word << after << 4 << QStringLiteral(" ") << 9;
    QTest::newRow("nothing before the first word")
        << chat << word << before << 1 << QString() << -1;
    QTest::newRow("nothing after the last word") << chat << word << after << 18 << QString() << -1;
    // The blank after the full stop belongs to the sentence it ends, which is why the next one
    // starts at 17 and not at 16.
    QTest::newRow("the first sentence")
        << chat << sentence << at << 0 << QStringLiteral(">>  hello there. ") << 0;
    QTest::newRow("no character at the end") << address << character << at << 9 << QString() << 9;
    QTest::newRow("the last character before the end")
        << address << character << before << 9 << QStringLiteral("1") << 8;
    // Offset 2 falls on the second half of the surrogate pair; the item must go back to 1 and hold
    // both units, ending at 3.
    QTest::newRow("a character of two units") << QStringLiteral("a\U0001F600b") << character << at
                                              << 2 << QStringLiteral("\U0001F600") << 1;
    QTest::newRow("a line with its line feed")
        << QStringLiteral("one\ntwo") << line << at << 1 << QStringLiteral("one\n") << 0;
    QTest::newRow("the line after")
        << QStringLiteral("one\ntwo") << line << after << 1 << QStringLiteral("two") << 4;
    // A line feed belongs to the line it ends, so offset 4 is already on the next line, which is
    // empty.
    QTest::newRow("the empty line after the last line feed")
        << QStringLiteral("one\n") << line << at << 4 << QString() << 4;
    QTest::newRow("an empty text has an empty word")
        << QString() << word << at << 0 << QString() << 0;
    QTest::newRow("past the end") << address << word << at << 10 << QString() << -1;
    QTest::newRow("before the start") << address << word << at << -3 << QString() << -1;
}

void TextItemTest::findsTheItemAroundAnOffset()
{
    QFETCH(QString, text);
    QFETCH(int, boundary);
    QFETCH(int, which);
    QFETCH(int, offset);
    QFETCH(QString, item);
    QFETCH(int, start);
    // Neither a valid offset nor the -1 of no item, so a result that textItem leaves unset fails
    // the comparison.
    int gotStart = -2;
    int gotEnd = -2;
    QCOMPARE(textItem(text, offset, QAccessible::TextBoundaryType(boundary), TextItem(which),
                      &gotStart, &gotEnd),
             item);
    QCOMPARE(gotStart, start);
    // For example "hello" at 4 ends at 9, and the empty item at 9 ends at 9 too.
    QCOMPARE(gotEnd, start < 0 ? -1 : start + int(item.size()));
}

QTEST_GUILESS_MAIN(TextItemTest)
#include "tst_textitem.moc"
