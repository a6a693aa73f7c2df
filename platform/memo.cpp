// SPDX-License-Identifier: MIT
#include "platform/memo.h"

#include "platform/memoaccessible.h"
#include "platform/xselection.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <optional>
#include <utility>

namespace platform {

namespace {

// QTextDocument takes three characters as its own structure: U+2029 separates its paragraphs,
// U+FDD0 and U+FDD1 mark its frames, and inserted as text each becomes a paragraph break. The
// box keeps such a character as a stand-in that shows alike, with the character it stands for
// in its format. The stand-ins themselves are tagged too when the user enters them, so every
// stand-in in the document says what it is.
constexpr int kOriginal = QTextFormat::UserProperty;

// A line longer than kLongestBlock characters is held in several blocks of the document, each
// after the first marked as continuing the line before (this property of its block format):
// the separator before such a block is no character of the box's text. The layout lays out the
// whole block a change falls in, some 200 ns a character (far more for characters from a
// fallback font), and a run with no place to break a line costs it a scan to the run's end for
// each line it wraps: a line of a million letters took 35 s to lay out, and then as long again
// at every key. A block of at most kLongestBlock characters takes about a millisecond.
constexpr int kContinues = QTextFormat::UserProperty + 1;
constexpr qsizetype kLongestBlock = TMemo::kLongestBlock;
constexpr qsizetype kBlockLength = kLongestBlock / 2;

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

bool continues(const QTextBlock &block)
{
    return block.isValid() && block.blockFormat().boolProperty(kContinues);
}

// Where a block that starts `text` ends, when `text` is longer than `limit`: at the last place
// before `limit` where the line may break (after a space, between ideographs), else at the last
// boundary between characters as the user sees them, either in the second half; failing both
// (a letter with thousands of marks) between two code points.
qsizetype splitPoint(QStringView text, qsizetype limit)
{
    // The characters after `limit` decide whether it is a boundary.
    const QStringView window = text.first(std::min(text.size(), limit + 32));
    for (const auto type : {QTextBoundaryFinder::Line, QTextBoundaryFinder::Grapheme}) {
        QTextBoundaryFinder finder(type, window);
        finder.setPosition(limit);
        const qsizetype at = finder.isAtBoundary() ? limit : finder.toPreviousBoundary();
        if (at > limit / 2)
            return at;
    }
    return text[limit - 1].isHighSurrogate() ? limit - 1 : limit;
}

// Splits `block` into blocks of at most kBlockLength characters, each after the first marked as
// continuing the line. Returns the last of them.
QTextBlock splitBlock(QTextBlock block, const QTextCharFormat &plain)
{
    QTextBlockFormat continued = block.blockFormat();
    continued.setProperty(kContinues, true);
    const QString text = block.text();
    QTextCursor cursor(block);
    qsizetype from = 0;
    while (text.size() - from > kBlockLength) {
        const qsizetype at = splitPoint(QStringView(text).sliced(from), kBlockLength);
        cursor.setPosition(cursor.block().position() + int(at));
        cursor.insertBlock(continued, plain);
        from += at;
    }
    return cursor.block();
}

// The number of separators between `from` and `to` that only continue a line.
qsizetype continuations(const QTextDocument &document, int from, int to)
{
    qsizetype n = 0;
    for (QTextBlock block = document.findBlock(from).next();
         block.isValid() && block.position() <= to; block = block.next())
        n += continues(block) ? 1 : 0;
    return n;
}

// Inserts what the user entered at `cursor`, as one change: "\n" breaks the line, and every
// other character stays the one entered. A line longer than kLongestBlock goes into blocks of
// at most kBlockLength characters.
void insertUserText(QTextCursor &cursor, QStringView text)
{
    QTextCharFormat plain = cursor.charFormat();
    plain.clearProperty(kOriginal);
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // A line break starts a line of its own, whichever block it is entered in.
    QTextBlockFormat line = cursor.blockFormat();
    line.clearProperty(kContinues);
    const int start = cursor.position();
    qsizetype from = 0;
    const auto insertUpTo = [&](qsizetype i) {
        if (i > from)
            cursor.insertText(text.sliced(from, i - from).toString(), plain);
        from = i + 1;
    };
    // QTextCursor::insertText() gives a block it makes at a line break the format of the
    // cursor's block: right, once the cursor is in a block that starts a line.
    bool ownBreaks = continues(cursor.block());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (ownBreaks && (text[i] == u'\n' || text[i] == u'\r')) {
            insertUpTo(i);
            cursor.insertBlock(line, plain);
            ownBreaks = false;
            continue;
        }
        const std::optional<QChar> shown = standInFor(text[i]);
        if (!shown)
            continue;
        insertUpTo(i);
        QTextCharFormat tagged = plain;
        tagged.setProperty(kOriginal, int(text[i].unicode()));
        cursor.insertText(QString(*shown), tagged);
    }
    insertUpTo(text.size());
    // Split before the change ends, so that the layout never sees the long block.
    for (QTextBlock block = cursor.document()->findBlock(start);
         block.isValid() && block.position() <= cursor.position(); block = block.next()) {
        if (block.length() - 1 > kLongestBlock)
            block = splitBlock(block, plain);
    }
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
        if (separator >= from && separator < to && block.next().isValid()
            && !continues(block.next()))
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
    installMemoAccessibility();
    // Every change, whoever made it (a key, a drop, Cut from a menu, an input method, Undo and
    // Redo, a QTextCursor of the program's), passes here: where it changed is noted, and once it
    // is whole a block it made too long is split and an empty block it left inside a line is
    // joined to that line.
    connect(document(), &QTextDocument::contentsChange, this, [this](int at, int, int added) {
        m_changedFrom = m_changedFrom < 0 ? at : std::min(m_changedFrom, at);
        m_changedTo = std::max(m_changedTo, at + added);
    });
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        mendBlocks();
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
    // Every stand-in in the document is tagged (kOriginal), so a document none of whose
    // formats has the tag holds none; the formats of the blocks that continue a line are known
    // by their index, which a block gives without making its format.
    const QTextDocument &document = *this->document();
    QList<int> continuing;
    const QList<QTextFormat> formats = document.allFormats();
    for (qsizetype i = 0; i < formats.size(); ++i) {
        if (formats[i].isCharFormat() && formats[i].hasProperty(kOriginal))
            return userText(document, 0, document.characterCount() - 1, u"\r\n");
        if (formats[i].isBlockFormat() && formats[i].boolProperty(kContinues))
            continuing.push_back(int(i));
    }
    // The raw text keeps what was typed (no-break spaces included); only the block separators
    // become CR LF, or nothing where a block continues a line. Built in one pass:
    // QString::replace moves the rest of the text at every break, which made a pasted megabyte
    // of short lines take seconds.
    const QString raw = document.toRawText();
    QString text;
    // A line break for each block at most: the count of blocks costs nothing, where counting
    // the separators took a third of a full box's keystroke.
    text.reserve(raw.size() + document.blockCount());
    qsizetype from = 0;
    QTextBlock block = document.begin();
    for (qsizetype at; (at = raw.indexOf(QChar::ParagraphSeparator, from)) >= 0; from = at + 1) {
        text.append(QStringView(raw).sliced(from, at - from));
        if (!continuing.isEmpty()) {
            block = block.next();  // the block the separator starts
            if (continuing.contains(block.blockFormatIndex()))
                continue;
        }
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
    if (cursor.block().length() > 1 || !cursor.block().previous().isValid()
        || continues(cursor.block()))
        return;
    if (m_entering && document()->isUndoAvailable()) {
        // The break is the Enter's, whose change is the last one Undo holds: taken back whole,
        // and gone from Redo too, the box and its history are as they were before the key, the
        // caret where it was. Joined to it instead, the break's removal left Undo a step that
        // changes nothing, and Redo one that types the Enter again.
        m_programChange = true;
        undo();
        document()->clearUndoRedoStacks(QTextDocument::RedoStack);
        m_programChange = false;
        return;
    }
    m_programChange = true;
    // Joined to the change that added the break, Undo cannot bring the break back alone.
    cursor.joinPreviousEditBlock();
    cursor.deletePreviousChar();
    cursor.endEditBlock();
    m_programChange = false;
}

void TMemo::mouseReleaseEvent(QMouseEvent *event)
{
    // The middle button pastes the primary selection as it is released.
    const QScopedValueRollback inputTime(m_inputTime, quint32(event->timestamp()));
    QPlainTextEdit::mouseReleaseEvent(event);
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    const QScopedValueRollback inputTime(m_inputTime, quint32(event->timestamp()));
    if (event->key() == Qt::Key_Escape && m_reader && m_reader->reading()) {
        // Esc stops a paste that is still arriving.
        m_reader->cancel();
        setPasteNotice(false);
        event->accept();
        return;
    }
    // A paste keeps its blocks short itself, and may send and clear the box.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool edits = !isReadOnly()
        && ((!event->text().isEmpty() && event->text().front().isPrint()) || enter
            || needsStandIn(event->text()) || event->key() == Qt::Key_Backspace
            || event->key() == Qt::Key_Delete || event->matches(QKeySequence::Cut))
        && !event->matches(QKeySequence::Undo) && !event->matches(QKeySequence::Redo)
        && !event->matches(QKeySequence::Paste);
    if (!edits) {
        moveKeyPressEvent(event);
        return;
    }
    // Typing that makes a block too long is split at once: the box inserts it itself, in an
    // edit block with the split, so that Undo takes both back as one change. The text control
    // types outside an edit block, a change to which no change of the program's can be joined.
    const QTextCursor caret = textCursor();
    const QTextBlock first = document()->findBlock(caret.selectionStart());
    const QTextBlock last = document()->findBlock(caret.selectionEnd());
    const bool growsTooLong = !overwriteMode() && !event->text().isEmpty()
        && event->text().front().isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        && caret.selectionStart() - first.position() + last.position() + last.length() - 1
                - caret.selectionEnd() + event->text().size()
            > kLongestBlock;
    // Where a line goes on in the next block, the caret has two places at the separator, with
    // no character between them: Backspace and Delete take the character beyond it.
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        if (event->key() == Qt::Key_Backspace && cursor.atBlockStart()
            && continues(cursor.block())) {
            cursor.movePosition(QTextCursor::PreviousCharacter);
            setTextCursor(cursor);
        } else if (event->key() == Qt::Key_Delete && cursor.atBlockEnd()
                   && continues(cursor.block().next())) {
            cursor.movePosition(QTextCursor::NextCharacter);
            setTextCursor(cursor);
        }
    }
    // A character each; a word, and a selection, go in an edit block of the text control's.
    const bool backspace = event->key() == Qt::Key_Backspace && !cursor.hasSelection()
        && !event->matches(QKeySequence::DeleteStartOfWord);
    const bool del = event->key() == Qt::Key_Delete && !cursor.hasSelection()
        && !event->matches(QKeySequence::DeleteEndOfWord);
    // The text control takes a character with Backspace and Delete outside an edit block, a
    // change to which no change of the program's can be joined (Undo would take the split or
    // the join back alone, and the box would make it again). Where the key joins two lines into
    // a block too long, or may leave a block of a long line empty, the box takes the character
    // itself, in an edit block that mendBlocks() joins.
    const QTextBlock block = cursor.block();
    const bool ofLongLine = continues(block) || continues(block.next());
    const auto tooLong = [](const QTextBlock &a, const QTextBlock &b) {
        return a.length() - 1 + b.length() - 1 > kLongestBlock;
    };
    const bool joinsOrEmpties
        = (backspace && cursor.atBlockStart() && block.previous().isValid()
           && tooLong(block.previous(), block))
        || (backspace && !cursor.atBlockStart() && ofLongLine && block.length() <= 3)
        || (del && cursor.atBlockEnd() && block.next().isValid() && tooLong(block, block.next()))
        || (del && cursor.atBlockStart() && ofLongLine && [&] {
               QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, block.text());
               return graphemes.toNextBoundary() == block.length() - 1;
           }());
    if (enter || needsStandIn(event->text()) || growsTooLong || joinsOrEmpties) {
        // One change, for Undo and for OnChange.
        const QScopedValueRollback entering(m_entering, enter);
        cursor.beginEditBlock();
        if (enter) {
            // One line break, whatever the modifiers: Shift+Enter would insert a line
            // separator. The line after it is a line of its own, also where the break is
            // entered in a block that continues a line.
            QTextBlockFormat line = document()->findBlock(cursor.selectionStart()).blockFormat();
            line.clearProperty(kContinues);
            cursor.insertBlock(line);
        } else if (backspace) {
            cursor.deletePreviousChar();
        } else if (del) {
            cursor.deleteChar();
        } else {
            insertUserText(cursor, event->text());
        }
        cursor.endEditBlock();
        ensureCursorVisible();
        event->accept();
        return;
    }
    // NOTE: never inside an edit block of the box's own: the text control takes the layout as
    // brought up to date by its change, which an edit block holds back (it read a line the
    // layout no longer had, and crashed).
    QPlainTextEdit::keyPressEvent(event);
}

void TMemo::moveKeyPressEvent(QKeyEvent *event)
{
    // A move that would only pass a separator where a line goes on in the next block (the
    // caret's two places there, with no character between them) goes on by one more step.
    const int before = textCursor().position();
    QPlainTextEdit::keyPressEvent(event);
    const int after = textCursor().position();
    if (std::abs(after - before) != 1)
        return;
    const QTextBlock next = document()->findBlock(std::max(before, after));
    if (continues(next) && next.position() == std::max(before, after)
        && (event->matches(QKeySequence::MoveToNextChar)
            || event->matches(QKeySequence::MoveToPreviousChar)
            || event->matches(QKeySequence::SelectNextChar)
            || event->matches(QKeySequence::SelectPreviousChar)
            || event->matches(QKeySequence::MoveToNextWord)
            || event->matches(QKeySequence::MoveToPreviousWord)
            || event->matches(QKeySequence::SelectNextWord)
            || event->matches(QKeySequence::SelectPreviousWord)))
        QPlainTextEdit::keyPressEvent(event);
}

void TMemo::inputMethodEvent(QInputMethodEvent *event)
{
    if (isReadOnly()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // The input method counts the replaced range from the caret in the characters of the text
    // it was given (inputMethodQuery): where it reaches over a place where a line goes on in
    // the next block, a position of the document that is no character, the text control would
    // take one character too many or too few. The range is given to the control in positions.
    int start = event->replacementStart();
    int length = event->replacementLength();
    if (start != 0 || length != 0) {
        // The control first takes the selection out, and counts from where it was.
        const QTextCursor caret = textCursor();
        const int from = caret.selectionStart();
        const int selected = caret.selectionEnd() - from;
        const int at = accessibleOffset(from);
        const int taken = accessibleOffset(caret.selectionEnd()) - at;
        // The position an offset from the caret comes to once the selection is taken out.
        const auto position = [&](int offset, bool end) {
            if (offset == 0)
                return from;
            const int p = offset < 0 ? documentPosition(at + offset)
                                     : documentPosition(at + taken + offset) - selected;
            // A range that ends where a line goes on in the next block ends before the
            // separator, which it leaves in place.
            const QTextBlock block = document()->findBlock(p);
            return end && p > from && block.position() == p && continues(block) ? p - 1 : p;
        };
        const int first = position(start, false);
        const int last = std::max(first, position(start + length, true));
        start = first - from;
        length = last - first;
    }
    const bool standIns = needsStandIn(event->commitString());
    if (!standIns && start == event->replacementStart() && length == event->replacementLength()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // The box handles the composition and the replaced range; a commit with stand-ins goes in
    // here.
    QInputMethodEvent rest(event->preeditString(), event->attributes());
    rest.setCommitString(standIns ? QString() : event->commitString(), start, length);
    QPlainTextEdit::inputMethodEvent(&rest);
    event->setAccepted(rest.isAccepted());
    if (!standIns)
        return;
    QTextCursor cursor = textCursor();
    insertUserText(cursor, event->commitString());
    ensureCursorVisible();
}

void TMemo::mendBlocks()
{
    if (m_changedFrom < 0 || m_joining)
        return;
    QTextDocument &document = *this->document();
    QTextBlock block = document.findBlock(m_changedFrom).previous();
    if (!block.isValid())
        block = document.begin();
    int to = std::min(m_changedTo, document.characterCount() - 1);
    m_changedFrom = m_changedTo = -1;
    // A block the change made longer than kLongestBlock (a removal that joined two, a drop, Undo
    // and Redo are never split before they end, as typing and a paste are) is split as typing
    // splits it. An empty block joined to its neighbour by a continuation shows as an empty line
    // of its own: the two become one block, which keeps the first one's format. Either is a
    // change of the program's joined to the change that called for it, so that Undo and Redo
    // take both as one; the caret and the anchor stay between the same characters, and the text
    // stays what it was.
    std::optional<QTextCursor> cursor;
    const auto open = [&](const QTextBlock &at) {
        if (!cursor) {
            cursor.emplace(at);
            cursor->joinPreviousEditBlock();
        }
    };
    const bool wasProgramChange = std::exchange(m_programChange, true);
    m_joining = true;
    while (block.isValid() && block.position() <= to + 1) {
        const QTextBlock next = block.next();
        if (block.length() - 1 > kLongestBlock) {
            open(block);
            const int blocks = document.blockCount();
            QTextCharFormat plain = QTextCursor(block).charFormat();
            plain.clearProperty(kOriginal);
            block = splitBlock(block, plain).next();
            to += document.blockCount() - blocks;
            continue;
        }
        if (block.length() != 1 || (!continues(block) && !continues(next))) {
            block = next;
            continue;
        }
        open(block);
        cursor->setPosition(block.position());
        if (continues(block))
            cursor->deletePreviousChar();
        else
            cursor->deleteChar();
        --to;
        block = cursor->block();
    }
    if (cursor)
        cursor->endEditBlock();
    m_joining = false;
    m_programChange = wasProgramChange;
    m_changedFrom = m_changedTo = -1;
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
    // The separators where a line goes on in the next block are no characters of the text.
    const int end = document()->characterCount() - 1;
    const qsizetype kept = end - continuations(*document(), 0, end)
        - (cursor.selectionEnd() - cursor.selectionStart()
           - continuations(*document(), cursor.selectionStart(), cursor.selectionEnd()));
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

QString TMemo::accessibleText(int from, int to) const
{
    return from < to ? userText(*document(), from, to, u"\n") : QString();
}

int TMemo::accessibleOffset(int position) const
{
    return position - int(continuations(*document(), 0, position));
}

int TMemo::documentPosition(int offset) const
{
    // The last block whose first character is at `offset` or before it.
    int continued = 0;
    QTextBlock block = document()->begin();
    for (QTextBlock next = block.next(); next.isValid(); next = next.next()) {
        const int upToNext = continued + (continues(next) ? 1 : 0);
        if (next.position() - upToNext > offset)
            break;
        block = next;
        continued = upToNext;
    }
    return block.position()
        + std::clamp(offset - (block.position() - continued), 0, block.length() - 1);
}

void TMemo::replaceRange(int from, int to, QStringView text)
{
    if (isReadOnly())
        return;
    QString lf = text.toString();
    toLfBreaks(lf);
    dispatch([&] {
        QTextCursor cursor = textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
        QTextCursor change(document());
        change.beginEditBlock();
        try {
            insertPasted(lf);
        } catch (...) {
            change.endEditBlock();
            throw;
        }
        change.endEditBlock();
    });
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const bool asked = query == Qt::ImSurroundingText || query == Qt::ImCursorPosition
        || query == Qt::ImAnchorPosition;
    const QTextCursor cursor = textCursor();
    QTextBlock first = cursor.block();
    QTextBlock last = first;
    if (!asked || (!continues(first) && !continues(first.next())))
        return QPlainTextEdit::inputMethodQuery(query);
    while (continues(first))
        first = first.previous();
    while (continues(last.next()))
        last = last.next();
    const int start = accessibleOffset(first.position());
    const QString line = accessibleText(first.position(), last.position() + last.length() - 1);
    const int caret = accessibleOffset(cursor.position()) - start;
    switch (query) {
    case Qt::ImSurroundingText:
        return line;
    case Qt::ImCursorPosition:
        return caret;
    default:
        return accessibleOffset(cursor.anchor()) - start;
    }
}

}  // namespace platform
