// SPDX-License-Identifier: MIT
#include "platform/memo.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <optional>

namespace platform {

namespace {

// QTextDocument takes three characters as its own structure: U+2029 separates its paragraphs,
// U+FDD0 and U+FDD1 mark its frames, and inserted as text each becomes a paragraph break. The
// box keeps such a character as a stand-in that shows alike, with the character it stands for
// in its format. The stand-ins themselves are tagged too when the user enters them, so every
// stand-in in the document says what it is.
constexpr int kOriginal = QTextFormat::UserProperty;

struct StandIn {
    char16_t original;
    char16_t shown;
};
constexpr StandIn kStandIns[] = {
    {u'\u2029', u'\u2028'},  // a paragraph separator shows as a line separator
    {u'\uFDD0', u'\uFDD2'},
    {u'\uFDD1', u'\uFDD3'},
};

bool isStandIn(QChar c)
{
    return std::ranges::any_of(kStandIns, [c](const StandIn &s) { return c == s.shown; });
}

// The stand-in for `c`, or nothing when `c` goes into the document as it is.
std::optional<QChar> standInFor(QChar c)
{
    for (const StandIn &s : kStandIns) {
        if (c == s.original || c == s.shown)
            return QChar(s.shown);
    }
    return std::nullopt;
}

bool needsStandIn(QStringView text)
{
    return std::ranges::any_of(text, [](QChar c) { return standInFor(c).has_value(); });
}

// Inserts what the user entered at `cursor`, as one change: "\n" breaks the line, and every
// other character stays the one entered.
void insertUserText(QTextCursor &cursor, QStringView text)
{
    QTextCharFormat plain = cursor.charFormat();
    plain.clearProperty(kOriginal);
    cursor.beginEditBlock();
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const std::optional<QChar> shown = standInFor(text[i]);
        if (!shown)
            continue;
        if (i > from)
            cursor.insertText(text.sliced(from, i - from).toString(), plain);
        QTextCharFormat tagged = plain;
        tagged.setProperty(kOriginal, int(text[i].unicode()));
        cursor.insertText(QString(*shown), tagged);
        from = i + 1;
    }
    if (from < text.size())
        cursor.insertText(text.sliced(from).toString(), plain);
    cursor.endEditBlock();
}

// The characters the user entered between `from` and `to`, paragraphs joined by `lineBreak`.
QString userText(const QTextDocument &document, int from, int to, QStringView lineBreak)
{
    QString text;
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(from, fragment.position());
            const int end = std::min(to, fragment.position() + fragment.length());
            if (start >= end)
                continue;
            const QString part = fragment.text().sliced(start - fragment.position(), end - start);
            const QVariant original = fragment.charFormat().property(kOriginal);
            if (!original.isValid()) {
                text += part;
                continue;
            }
            for (QChar c : part)
                text += isStandIn(c) ? QChar(char16_t(original.toInt())) : c;
        }
        const int separator = block.position() + block.length() - 1;
        if (separator >= from && separator < to && block.next().isValid())
            text += lineBreak;
    }
    return text;
}

}  // namespace

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_programChange)
            OnChange.fire(this);
    });
}

QString TMemo::text() const
{
    // The raw text keeps what was typed (no-break spaces included); only the block separators
    // become CR LF.
    const QString raw = document()->toRawText();
    if (std::ranges::any_of(raw, isStandIn))
        return userText(*document(), 0, document()->characterCount() - 1, u"\r\n");
    // Built in one pass: QString::replace moves the rest of the text at every break, which
    // made a pasted megabyte of short lines take seconds.
    QString text;
    text.reserve(raw.size() + raw.count(QChar::ParagraphSeparator));
    qsizetype from = 0;
    for (qsizetype at; (at = raw.indexOf(QChar::ParagraphSeparator, from)) >= 0; from = at + 1) {
        text.append(QStringView(raw).sliced(from, at - from));
        text.append(u"\r\n");
    }
    text.append(QStringView(raw).sliced(from));
    return text;
}

void TMemo::clear()
{
    m_programChange = true;
    QPlainTextEdit::clear();
    m_programChange = false;
}

void TMemo::dropFinalLineBreak()
{
    // A line break is a block separator: the text ends in one when its last block is empty.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (cursor.block().length() > 1 || !cursor.block().previous().isValid())
        return;
    m_programChange = true;
    // Joined to the change that added the break, Undo cannot bring the break back alone.
    cursor.joinPreviousEditBlock();
    cursor.deletePreviousChar();
    cursor.endEditBlock();
    m_programChange = false;
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isReadOnly()) {
        // One line break, whatever the modifiers: Shift+Enter would insert a line separator.
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    if (!isReadOnly() && needsStandIn(event->text())) {
        QTextCursor cursor = textCursor();
        insertUserText(cursor, event->text());
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TMemo::inputMethodEvent(QInputMethodEvent *event)
{
    if (isReadOnly() || !needsStandIn(event->commitString())) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // The box handles the composition and the replaced range; the committed text goes in here.
    QInputMethodEvent rest(event->preeditString(), event->attributes());
    rest.setCommitString(QString(), event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&rest);
    QTextCursor cursor = textCursor();
    insertUserText(cursor, event->commitString());
    ensureCursorVisible();
}

void TMemo::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText())
        return;
    // Every CR LF and lone CR becomes one line break, as Enter would make it.
    QString text = source->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QTextCursor cursor = textCursor();
    insertUserText(cursor, text);
    ensureCursorVisible();
}

QMimeData *TMemo::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(userText(*document(), cursor.selectionStart(), cursor.selectionEnd(), u"\n"));
    return data;
}

}  // namespace platform
