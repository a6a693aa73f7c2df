// SPDX-License-Identifier: MIT
// The input box as assistive technology reads it: its text with "\n" line breaks, whatever
// blocks the document holds a long line in, and every offset (caret, selection, items, places,
// edits, events) one in that text.
#include "platform/memo.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextBlock>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Lines of `lengths` characters, no two characters alike, so that a character tells its
// offset.
QString distinctLines(std::initializer_list<int> lengths)
{
    QString text;
    char16_t next = 0x4E00;
    bool firstLine = true;
    for (const int length : lengths) {
        if (!std::exchange(firstLine, false))
            text += u'\n';
        for (int i = 0; i < length; ++i)
            text += QChar(next++);
    }
    return text;
}

void paste(platform::TMemo &memo, const QString &text)
{
    QApplication::clipboard()->setText(text);
    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
}

}  // namespace

class TestMemoAccessible : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_memo = std::make_unique<platform::TMemo>();
        m_memo->resize(400, 300);
        m_memo->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_memo.get()));
        m_memo->setFocus();
    }
    void cleanup() { m_memo.reset(); }

    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short lines") << distinctLines({5, 3, 0, 4});
        QTest::newRow("one continued line") << distinctLines({3000});
        QTest::newRow("continued, then short") << distinctLines({5000, 6});
    }

    // Text, counts and every block's caret, selection, items and places, both ways.
    void texts()
    {
        QFETCH(QString, text);
        paste(*m_memo, text);
        QString expected = m_memo->text();
        expected.replace(u"\r\n"_s, u"\n"_s);
        QCOMPARE(expected, text);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_memo.get());
        QAccessibleTextInterface *t = iface->textInterface();
        QVERIFY(t);
        QCOMPARE(t->characterCount(), int(text.size()));
        QCOMPARE(t->text(0, t->characterCount()), text);
        QCOMPARE(iface->text(QAccessible::Value), text);

        const QTextDocument *document = m_memo->document();
        const auto positionIn
            = [](const QTextBlock &block) { return block.position() + block.length() / 2; };
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (block.length() < 2)
                continue;
            const int p = positionIn(block);
            const QChar c = document->characterAt(p);
            const int o = int(text.indexOf(c));
            // The caret at the block's start: after the separator, which is a line break or
            // nothing.
            QTextCursor cursor = m_memo->textCursor();
            cursor.setPosition(block.position());
            m_memo->setTextCursor(cursor);
            QCOMPARE(t->cursorPosition(),
                     int(text.indexOf(document->characterAt(block.position()))));
            cursor.setPosition(p);
            m_memo->setTextCursor(cursor);
            QCOMPARE(t->cursorPosition(), o);
            QCOMPARE(t->text(o, o + 1), QString(c));
            t->setCursorPosition(0);
            t->setCursorPosition(o);
            QCOMPARE(m_memo->textCursor().position(), p);

            int start = -1;
            int end = -1;
            QCOMPARE(t->textAtOffset(o, QAccessible::CharBoundary, &start, &end), QString(c));
            QCOMPARE(start, o);
            const int lineStart = int(text.lastIndexOf(u'\n', o)) + 1;
            const int lineEnd = int(text.indexOf(u'\n', o));
            const QString line = t->textAtOffset(o, QAccessible::LineBoundary, &start, &end);
            QCOMPARE(start, lineStart);
            QCOMPARE(line, text.sliced(start, end - start));
            QCOMPARE(line.chopped(line.endsWith(u'\n') ? 1 : 0),
                     text.sliced(lineStart, (lineEnd < 0 ? text.size() : lineEnd) - lineStart));

            // The selection from this character back to the first one.
            cursor.setPosition(p + 1);
            cursor.setPosition(0, QTextCursor::KeepAnchor);
            m_memo->setTextCursor(cursor);
            t->selection(0, &start, &end);
            QCOMPARE(start, 0);
            QCOMPARE(end, o + 1);
            QCOMPARE(t->text(start, end), text.first(o + 1));
            t->setSelection(0, 0, 0);
            t->setSelection(0, o, o + 1);
            QCOMPARE(m_memo->textCursor().selectionStart(), p);
            QCOMPARE(m_memo->textCursor().selectionEnd(), p + 1);
            t->setCursorPosition(o);

            // Where the character is drawn, and which character is drawn there.
            m_memo->ensureCursorVisible();
            const QRect rect = t->characterRect(o);
            QVERIFY(!rect.isEmpty());
            QCOMPARE(t->offsetAtPoint(rect.center() - QPoint(rect.width() / 4, 0)), o);
            t->attributes(o, &start, &end);
            QCOMPARE(start, 0);
            QCOMPARE(end, int(text.size()));
        }
    }

    void inputMethod_data() { texts_data(); }

    // An input method reads the caret's line, whatever blocks hold it, and the caret and the
    // anchor in it.
    void inputMethod()
    {
        QFETCH(QString, text);
        paste(*m_memo, text);
        const QTextDocument *document = m_memo->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (block.length() < 3)
                continue;
            const int p = block.position() + block.length() / 2;
            const int o = int(text.indexOf(document->characterAt(p)));
            const int lineStart = int(text.lastIndexOf(u'\n', o)) + 1;
            const int lineEnd = int(text.indexOf(u'\n', o));
            // As an input method asks.
            const auto asked = [&](Qt::InputMethodQuery query) {
                QInputMethodQueryEvent event(query);
                QCoreApplication::sendEvent(m_memo.get(), &event);
                return event.value(query);
            };
            QTextCursor cursor = m_memo->textCursor();
            cursor.setPosition(block.position());
            cursor.setPosition(p, QTextCursor::KeepAnchor);
            m_memo->setTextCursor(cursor);
            QCOMPARE(
                asked(Qt::ImSurroundingText).toString(),
                text.sliced(lineStart, (lineEnd < 0 ? int(text.size()) : lineEnd) - lineStart));
            QCOMPARE(asked(Qt::ImCursorPosition).toInt(), o - lineStart);
            QCOMPARE(asked(Qt::ImAnchorPosition).toInt(),
                     int(text.indexOf(document->characterAt(block.position()))) - lineStart);
        }
    }

    // A commit that replaces characters around the caret (an input method taking back what it
    // typed, or deleting the surrounding text) counts them in the text it was told of: the
    // caret's line and the caret in it. The box replaces those characters, over a place where
    // the line goes on in the next block (no character of the text) as inside a block.
    void inputMethodReplacesWhatItWasTold_data()
    {
        QTest::addColumn<int>("caret");  // from where the second block starts, in the text
        QTest::addColumn<bool>("atBlockEnd");  // the caret's place before the separator there
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("commit");
        QTest::newRow("back over a split") << 2 << false << -5 << 5 << u"Q"_s;
        QTest::newRow("back over a split, nothing committed") << 2 << false << -4 << 4 << QString();
        QTest::newRow("forward over a split") << -2 << false << 0 << 5 << u"Q"_s;
        QTest::newRow("around the caret, over a split") << -1 << false << -2 << 4 << u"QR"_s;
        QTest::newRow("from a block's end, both ways") << 0 << true << -3 << 6 << u"Q"_s;
        QTest::newRow("from a block's end, forward") << 0 << true << 0 << 3 << QString();
        QTest::newRow("from a block's start, back") << 0 << false << -3 << 3 << u"Q"_s;
        QTest::newRow("inside a block") << -500 << false << -3 << 3 << u"Q"_s;
    }

    void inputMethodReplacesWhatItWasTold()
    {
        QFETCH(int, caret);
        QFETCH(bool, atBlockEnd);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(QString, commit);
        const QString text = distinctLines({3000, 5});
        paste(*m_memo, text);
        const QTextDocument *document = m_memo->document();
        const QTextBlock second = document->begin().next();
        QVERIFY(second.position() < 3000);  // the line is held in several blocks
        const int at = second.position() - 1 + caret;  // in the text
        QTextCursor cursor = m_memo->textCursor();
        cursor.setPosition(m_memo->documentPosition(at) - (atBlockEnd ? 1 : 0));
        m_memo->setTextCursor(cursor);
        QCOMPARE(m_memo->textCursor().atBlockEnd(), atBlockEnd);
        const auto asked = [&](Qt::InputMethodQuery query) {
            QInputMethodQueryEvent event(query);
            QCoreApplication::sendEvent(m_memo.get(), &event);
            return event.value(query);
        };
        const QString line = asked(Qt::ImSurroundingText).toString();
        const int told = asked(Qt::ImCursorPosition).toInt();
        QCOMPARE(line, text.first(3000));
        QCOMPARE(told, at);
        QInputMethodEvent event;
        event.setCommitString(commit, start, length);
        QCoreApplication::sendEvent(m_memo.get(), &event);
        QString expected = line;
        expected.replace(told + start, length, commit);
        QCOMPARE(m_memo->text(), expected + u"\r\n"_s + text.sliced(3001));
        QCOMPARE(asked(Qt::ImCursorPosition).toInt(), told + start + int(commit.size()));
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            QVERIFY(block.length() > 1 && block.length() - 1 <= platform::TMemo::kLongestBlock);
    }

    void edits_data() { texts_data(); }

    // Typing, Backspace, a paste and the editable text interface in the last block: the text and
    // the caret stay the box's. (The events are checked over AT-SPI: Qt sends a text control's
    // changes only to a platform's bridge, which the offscreen platform has none of.)
    void edits()
    {
        QFETCH(QString, text);
        paste(*m_memo, text);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_memo.get());
        QAccessibleTextInterface *t = iface->textInterface();
        QAccessibleEditableTextInterface *edit = iface->editableTextInterface();
        QVERIFY(edit);
        const QTextBlock last = m_memo->document()->lastBlock();
        const int o = int(
            text.indexOf(m_memo->document()->characterAt(last.position() + last.length() / 2)));
        t->setCursorPosition(o);
        const auto check = [&](const QString &expected, int caret) {
            QCOMPARE(t->text(0, t->characterCount()), expected);
            QCOMPARE(m_memo->text().replace(u"\r\n"_s, u"\n"_s), expected);
            QCOMPARE(t->cursorPosition(), caret);
        };

        QTest::keyClick(m_memo.get(), Qt::Key_A);
        check(QString(text).insert(o, u'a'), o + 1);
        QTest::keyClick(m_memo.get(), Qt::Key_Backspace);
        check(text, o);
        // A paste that makes the block too long, split in the change.
        const QString pasted = u"pq\nr "_s + QString(3000, u'z');
        paste(*m_memo, pasted);
        check(QString(text).insert(o, pasted), o + int(pasted.size()));
        // Out again through the interface, a range over several blocks.
        edit->deleteText(o, o + int(pasted.size()));
        check(text, o);
        edit->insertText(o, pasted);
        check(QString(text).insert(o, pasted), o + int(pasted.size()));
        edit->replaceText(o, o + int(pasted.size()), u"xy\n"_s);
        check(QString(text).insert(o, u"xy\n"_s), o + 3);
        for (QTextBlock block = m_memo->document()->begin(); block.isValid(); block = block.next())
            QVERIFY(block.length() - 1 <= platform::TMemo::kLongestBlock);
    }

private:
    std::unique_ptr<platform::TMemo> m_memo;
};

QTEST_MAIN(TestMemoAccessible)
#include "tst_memoaccessible.moc"
