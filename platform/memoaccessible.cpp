// SPDX-License-Identifier: MIT
#include "platform/memoaccessible.h"

#include "platform/accessibletext.h"
#include "platform/memo.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace platform {

namespace {

// The input box as assistive technology reads and edits it. Qt's own interface for a plain text
// edit reads the document: its blocks, one separator character each, where the box holds a long
// line in several blocks that are one line of its text.
class MemoAccessible final : public QAccessibleWidget,
                             public BoundaryText,
                             public QAccessibleEditableTextInterface {
public:
    explicit MemoAccessible(TMemo *memo)
        : QAccessibleWidget(memo, QAccessible::EditableText)
        , m_count(characterCount())
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return all();
        return QAccessibleWidget::text(t);
    }

    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        memo()->replaceRange(0, end(), text);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (memo()->isReadOnly())
            s.readOnly = true;
        else
            s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // QAccessibleTextInterface
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        const QTextCursor cursor = memo()->textCursor();
        if (index != 0 || !cursor.hasSelection())
            return;
        *start = offset(cursor.selectionStart());
        *end = offset(cursor.selectionEnd());
    }
    int selectionCount() const override { return memo()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index != 0)
            return;
        QTextCursor cursor = memo()->textCursor();
        cursor.clearSelection();
        memo()->setTextCursor(cursor);
    }
    void setSelection(int index, int start, int end) override
    {
        if (index != 0)
            return;
        QTextCursor cursor = memo()->textCursor();
        cursor.setPosition(startPosition(start));
        cursor.setPosition(endPosition(end), QTextCursor::KeepAnchor);
        memo()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return offset(memo()->textCursor().position()); }
    void setCursorPosition(int position) override
    {
        QTextCursor cursor = memo()->textCursor();
        cursor.setPosition(startPosition(position));
        memo()->setTextCursor(cursor);
    }
    QString text(int start, int end) const override
    {
        const int count = characterCount();
        start = std::clamp(start, 0, count);
        end = std::clamp(end, start, count);
        return memo()->accessibleText(startPosition(start), endPosition(end));
    }
    int characterCount() const override { return offset(end()); }
    QRect characterRect(int at) const override
    {
        if (at < 0 || at >= characterCount())
            return {};
        QTextCursor cursor(memo()->document());
        cursor.setPosition(startPosition(at));
        const QRect caret = memo()->cursorRect(cursor);
        // The character ends where the caret after it stands, when that is on the same line.
        cursor.movePosition(QTextCursor::NextCharacter);
        const QRect after = memo()->cursorRect(cursor);
        const QString character = text(at, at + 1);
        const int width = after.top() == caret.top() && after.left() > caret.left()
            ? after.left() - caret.left()
            : memo()->fontMetrics().horizontalAdvance(character == u"\n"_s ? u" "_s : character);
        const QRect local(caret.left(), caret.top(), std::max(1, width), caret.height());
        return {memo()->viewport()->mapToGlobal(local.topLeft()), local.size()};
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = memo()->viewport()->mapFromGlobal(point);
        if (!memo()->viewport()->rect().contains(local))
            return -1;
        return offset(memo()->cursorForPosition(local).position());
    }
    void scrollToSubstring(int, int end) override
    {
        setCursorPosition(end);
        memo()->ensureCursorVisible();
    }
    // The box draws its whole text alike: one run of attributes holds all of it.
    QString attributes(int at, int *start, int *end) const override
    {
        const int count = characterCount();
        at = resolveTextOffset(at, count, cursorPosition());
        if (at < 0 || at > count) {
            *start = *end = -1;
            return {};
        }
        *start = 0;
        *end = count;
        const QPalette palette = memo()->palette();
        return textAttributes(memo()->font(), palette,
                              palette.color(QPalette::Active, QPalette::Base));
    }

    // QAccessibleEditableTextInterface
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int at, const QString &text) override { replaceText(at, at, text); }
    void replaceText(int start, int end, const QString &text) override
    {
        const int count = characterCount();
        start = std::clamp(start, 0, count);
        end = std::clamp(end, start, count);
        memo()->replaceRange(startPosition(start), endPosition(end), text);
    }

    // The length of the text when the last text event was sent: a removal's length in the text
    // is the change of it, which the document's count of removed positions does not give.
    int m_count;

private:
    TMemo *memo() const { return static_cast<TMemo *>(widget()); }
    int end() const { return memo()->document()->characterCount() - 1; }
    QString all() const { return memo()->accessibleText(0, end()); }
    int offset(int position) const { return memo()->accessibleOffset(position); }
    // A range starts in the block that holds its first character, and ends after its last one:
    // where a line goes on in the next block, neither takes the separator between them.
    int startPosition(int at) const { return memo()->documentPosition(at); }
    int endPosition(int at) const { return at > 0 ? memo()->documentPosition(at - 1) + 1 : 0; }

    QString around(int at, QAccessible::TextBoundaryType boundary, TextItem which, int *start,
                   int *end) const override
    {
        const QString text = all();
        return textItem(text, resolveTextOffset(at, int(text.size()), cursorPosition()), boundary,
                        which, start, end);
    }
};

QAccessible::UpdateHandler previousHandler = nullptr;
void memoUpdate(QAccessibleEvent *event);

// Sends `event` on as Qt would have without the handler.
void forward(QAccessibleEvent *event)
{
    if (previousHandler) {
        previousHandler(event);
        return;
    }
    // QAccessible::updateAccessibility() has already told a table of its model's change, which
    // Qt 6.4's AT-SPI bridge ignores: told twice, the table would move its cells twice.
    if (event->type() == QAccessible::TableModelChanged)
        return;
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}

// Qt's text control reports the box's changes, caret and selection in the document's
// positions: the box's events go on in its text's offsets.
void memoUpdate(QAccessibleEvent *event)
{
    // Switched off, Qt sends only caret and selection events, to nobody.
    auto *memo = QAccessible::isActive() ? dynamic_cast<TMemo *>(event->object()) : nullptr;
    QAccessibleInterface *iface = memo ? event->accessibleInterface() : nullptr;
    auto *accessible = dynamic_cast<MemoAccessible *>(iface);
    if (!accessible) {
        forward(event);
        return;
    }
    const int count = accessible->characterCount();
    switch (event->type()) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated: {
        // The three are classes of their own, none derived from another.
        int from = 0;
        int added = 0;
        QString removedText;
        if (const auto *insert = dynamic_cast<const QAccessibleTextInsertEvent *>(event)) {
            from = insert->changePosition();
            added = int(insert->textInserted().size());
        } else if (const auto *remove = dynamic_cast<const QAccessibleTextRemoveEvent *>(event)) {
            from = remove->changePosition();
            removedText = remove->textRemoved();
        } else if (const auto *update = dynamic_cast<const QAccessibleTextUpdateEvent *>(event)) {
            from = update->changePosition();
            added = int(update->textInserted().size());
            removedText = update->textRemoved();
        } else {
            forward(event);
            return;
        }
        const int at = memo->accessibleOffset(from);
        const QString inserted = memo->accessibleText(from, from + added);
        int removed = std::max(0, accessible->m_count - (count - int(inserted.size())));
        // An interface made after the change knows no length before it: the document's count
        // is the best there is.
        if (removed == 0 && event->type() != QAccessible::TextInserted)
            removed = int(removedText.size());
        accessible->m_count = count;
        if (removed == 0) {
            QAccessibleTextInsertEvent mapped(memo, at, inserted);
            forward(&mapped);
        } else if (inserted.isEmpty()) {
            QAccessibleTextRemoveEvent mapped(memo, at, QString(removed, u' '));
            forward(&mapped);
        } else {
            QAccessibleTextUpdateEvent mapped(memo, at, QString(removed, u' '), inserted);
            forward(&mapped);
        }
        return;
    }
    case QAccessible::TextCaretMoved: {
        QAccessibleTextCursorEvent mapped(memo, accessible->cursorPosition());
        forward(&mapped);
        return;
    }
    case QAccessible::TextSelectionChanged: {
        int start = 0;
        int end = 0;
        accessible->selection(0, &start, &end);
        if (start == end)
            start = end = accessible->cursorPosition();
        QAccessibleTextSelectionEvent mapped(memo, start, end);
        mapped.setCursorPosition(accessible->cursorPosition());
        forward(&mapped);
        return;
    }
    default:
        forward(event);
    }
}

}  // namespace

void installMemoAccessibility()
{
    static const bool installed = [] {
        // The box has no meta-object of its own: Qt asks for it as a QPlainTextEdit.
        QAccessible::installFactory(
            [](const QString &className, QObject *object) -> QAccessibleInterface * {
                if (className == QLatin1StringView(QPlainTextEdit::staticMetaObject.className())) {
                    if (auto *memo = dynamic_cast<TMemo *>(object))
                        return new MemoAccessible(memo);
                }
                return nullptr;
            });
        previousHandler = QAccessible::installUpdateHandler(memoUpdate);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace platform
