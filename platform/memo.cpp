// SPDX-License-Identifier: MIT
#include "platform/memo.h"

#include "platform/xselection.h"

#include <QKeyEvent>
#include <QLocale>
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

// Appends `text` to `out` with every line break (CR LF, a lone CR, a lone LF) as CR LF, in one
// pass.
void appendCrLf(QString &out, QStringView text)
{
    out.reserve(out.size() + text.size() + text.count(u'\n') + text.count(u'\r'));
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        out.append(text.sliced(from, i - from));
        out.append(u"\r\n");
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        from = i + 1;
    }
    out.append(text.sliced(from));
}

// `text` with every line break as one LF, as Enter makes it in the document.
void toLfBreaks(QString &text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
}

bool endsInLineBreak(QStringView text)
{
    return !text.isEmpty() && (text.back() == u'\n' || text.back() == u'\r');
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
    if (m_pasted)
        return *m_pasted;
    if (m_spooled)
        return m_spooled->before;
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
    m_pasted.reset();
    m_spooled.reset();
    m_programChange = true;
    QPlainTextEdit::clear();
    m_programChange = false;
}

void TMemo::dropFinalLineBreak()
{
    if (m_spooled) {
        m_spooledBreakDropped = true;
        return;
    }
    if (m_pasted) {
        if (m_pasted->endsWith(u"\r\n"))
            m_pasted->chop(2);
        return;
    }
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
    if (event->key() == Qt::Key_Escape && m_reader && m_reader->reading()) {
        // Esc stops a paste that is still arriving.
        m_reader->cancel();
        setPasteNotice(false);
        event->accept();
        return;
    }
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
    if (readFromX(source))
        return;
    if (!source || !source->hasText() || isReadOnly())
        return;
    dispatch([&] {
        QString text = source->text();
        const QTextCursor cursor = textCursor();
        const bool atEnd = cursor.selectionEnd() == document()->characterCount() - 1;
        if (!atEnd || !endsInLineBreak(text) || !OnChange.isBound()) {
            // Every CR LF and lone CR becomes one line break, as Enter would make it.
            toLfBreaks(text);
            insertPasted(text);
            return;
        }
        // The paste completes the box's text: OnChange sees it whole, while the document still
        // holds only what was there before the paste.
        QString whole = cursor.selectionStart() > 0
            ? userText(*document(), 0, cursor.selectionStart(), u"\r\n")
            : QString();
        m_pastedFrom = whole.size();
        appendCrLf(whole, text);
        text = QString();
        m_pasted = std::move(whole);
        OnChange.fire(this);
        if (!m_pasted)
            return;  // sent, and the box cleared
        // Kept (not sent): what is left of it goes into the document, a change OnChange has
        // already seen.
        QString left = m_pasted->sliced(m_pastedFrom);
        m_pasted.reset();
        toLfBreaks(left);
        m_programChange = true;
        try {
            insertPasted(left);
        } catch (...) {
            m_programChange = false;
            throw;
        }
        m_programChange = false;
    });
}

void TMemo::insertPasted(QStringView text)
{
    checkRoomFor(text.size());
    QTextCursor cursor = textCursor();
    insertUserText(cursor, text);
    ensureCursorVisible();
}

void TMemo::checkRoomFor(qsizetype characters) const
{
    const QTextCursor cursor = textCursor();
    const qsizetype kept
        = document()->characterCount() - 1 - (cursor.selectionEnd() - cursor.selectionStart());
    if (kept + characters > kMaxCharacters) {
        const QLocale locale;
        throw Exception(
            QStringLiteral(
                "Not pasted: the input box holds at most %1 characters, and the paste "
                "would make it hold %2. While connected, a paste that ends in a line break "
                "at the end of the box is sent at once, whatever its size")
                .arg(locale.toString(qlonglong(kMaxCharacters)),
                     locale.toString(qlonglong(kept + characters))));
    }
}

QString TMemo::textBefore(int position) const
{
    return position > 0 ? userText(*document(), 0, position, u"\r\n") : QString();
}

QMimeData *TMemo::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    data->setText(userText(*document(), cursor.selectionStart(), cursor.selectionEnd(), u"\n"));
    return data;
}

}  // namespace platform
