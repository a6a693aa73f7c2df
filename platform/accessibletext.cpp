// SPDX-License-Identifier: MIT
#include "platform/accessibletext.h"

#include <QAccessibleWidget>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTextLayout>
#include <QValidator>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace platform {

namespace {

// A label's text without its access-key marks: "&&" stays as "&".
QString withoutAccessKey(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // The ampersand is skipped and the character after it copied unseen, so "&Save && E&xit" gives
    // "Save & Exit". A lone "&" at the very end has nothing to mark and is kept; the bound also
    // keeps the read after the increment inside the string.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        out += text.at(i);
    }
    return out;
}

// A line edit as assistive technology reads and edits it, answering boundary queries through
// textItem().
class LineEditAccessible final : public QAccessibleWidget,
                                 public BoundaryText,
                                 public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit *edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {}

    QString text(QAccessible::Text t) const override
    {
        // The value goes through shown(), not the edit's own text, so that a password never leaves
        // by this way.
        if (t == QAccessible::Value)
            return shown();
        // A name set explicitly on the edit wins over the label: it skips this block and comes
        // from the base class.
        if (t == QAccessible::Name && edit()->accessibleName().isEmpty()) {
            // A line edit is named by the label that has it as its buddy.
            if (QWidget *parent = edit()->parentWidget()) {
                // The search covers the parent's whole subtree, nested layouts' widgets included,
                // and the first label with this buddy gives the name. Without one the base class
                // answers.
                for (const QLabel *label : parent->findChildren<QLabel *>()) {
                    if (label->buddy() == edit())
                        return withoutAccessKey(label->text());
                }
            }
        }
        return QAccessibleWidget::text(t);
    }

    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        // QLineEdit::setText() works on a read-only edit too, so the refusal has to be made here.
        if (edit()->isReadOnly())
            return;
        QString value = text;
        int position = 0;
        // QLineEdit::setText() does not consult the validator, so it is asked first. Text that is
        // merely Intermediate is refused as well. validate() takes both arguments by reference and
        // may alter the text, which is why the copy is what gets set.
        if (const QValidator *validator = edit()->validator();
            validator && validator->validate(value, position) != QValidator::Acceptable)
            return;
        edit()->setText(value);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (edit()->isReadOnly())
            s.readOnly = true;
        else
            s.editable = true;
        s.selectableText = true;
        // Every echo mode but Normal counts as a password, the same test by which shown() chooses
        // its text.
        if (edit()->echoMode() != QLineEdit::Normal)
            s.passwordEdit = true;
        if (edit()->hasSelectedText())
            s.selected = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The result travels as a void pointer, and with several bases each interface lies at its
        // own address in the object. The cast to the exact interface asked for must come before
        // the conversion to void.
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
        // A line edit has at most one selection, so 0 is the one valid index; without a selection
        // the range is reported as 0 to 0.
        if (index != 0 || !edit()->hasSelectedText())
            return;
        *start = edit()->selectionStart();
        *end = edit()->selectionEnd();
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    // With room for just one selection, adding one replaces the one there.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            edit()->deselect();
    }
    void setSelection(int index, int start, int end) override
    {
        // Callers give an end, QLineEdit wants a length: 2 to 5 becomes start 2, length 3.
        if (index == 0)
            edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override
    {
        const QString all = shown();
        // The start is clamped first because it is the lower bound for the end. On a text of 5
        // characters, -2 to 99 becomes 0 to 5, and 4 to 2 becomes 4 to 4, an empty string.
        start = std::clamp(start, 0, int(all.size()));
        end = std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(shown().size()); }
    QRect characterRect(int offset) const override
    {
        const QString all = shown();
        if (offset < 0 || offset >= all.size())
            return {};
        // The edit tells where its caret is; the characters lie where a layout of the same text
        // in the same font puts them relative to the caret.
        QTextLayout layout(all, edit()->font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            return {};
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // QLineEdit's caret rectangle starts this many pixels left of the caret.
        constexpr int kCaretRectLeft = 5;
        const qreal caretX = line.cursorToX(edit()->cursorPosition());
        const qreal x = line.cursorToX(offset);
        // The next cursor position, not offset + 1, ends the box, so a surrogate pair or a letter
        // with combining marks gets its full width.
        const qreal x2 = line.cursorToX(layout.nextCursorPosition(offset));
        // Measuring from the caret makes the edit's scrolling and margins drop out. With the caret
        // rectangle at 20, the caret at 30 in the layout and the character from 10 to 18, left is
        // 20 + 5 + (10 - 30) = 5. In right-to-left text x2 lies left of x, hence the minimum here
        // and the absolute width below.
        const int left = caret.x() + kCaretRectLeft + int(std::lround(std::min(x, x2) - caretX));
        // At least one pixel wide, so that a character without width still has a box.
        const QRect local(left, caret.y(), std::max(1, int(std::lround(std::abs(x2 - x)))),
                          int(std::ceil(line.height())));
        return {edit()->mapToGlobal(local.topLeft()), local.size()};
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = edit()->mapFromGlobal(point);
        if (!edit()->rect().contains(local))
            return -1;
        return edit()->cursorPositionAt(local);
    }
    // The edit keeps its caret in view, so moving the caret is what scrolls.
    void scrollToSubstring(int, int end) override { edit()->setCursorPosition(end); }
    // A line edit draws its whole text alike: one run of attributes holds all of it. (Qt's own
    // answer, an empty run at the offset, had Orca read each box one character short.)
    QString attributes(int offset, int *start, int *end) const override
    {
        const int count = characterCount();
        offset = resolveTextOffset(offset, count, edit()->cursorPosition());
        // An offset equal to the count, just after the last character, is still answered, unlike
        // in characterRect().
        if (offset < 0 || offset > count) {
            *start = *end = -1;
            return {};
        }
        *start = 0;
        *end = count;
        const QPalette palette = edit()->palette();
        return textAttributes(edit()->font(), palette,
                              palette.color(QPalette::Active, QPalette::Base));
    }

    // QAccessibleEditableTextInterface
    void deleteText(int start, int end) override
    {
        if (edit()->isReadOnly())
            return;
        edit()->setSelection(start, end - start);
        edit()->del();
    }
    void insertText(int offset, const QString &text) override
    {
        if (edit()->isReadOnly())
            return;
        // Placing the cursor also drops any selection, which insert() would otherwise replace.
        edit()->setCursorPosition(offset);
        edit()->insert(text);
    }
    void replaceText(int start, int end, const QString &text) override
    {
        if (edit()->isReadOnly())
            return;
        edit()->setSelection(start, end - start);
        // insert() puts the text in place of the selection made just before.
        edit()->insert(text);
    }

private:
    // The cast holds because the constructor takes nothing but a QLineEdit.
    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }

    // What the edit shows: a password edit's text stays hidden.
    QString shown() const
    {
        // Offsets and counts in this class refer to this string, so methods that measure or cut
        // text must take it from here.
        return edit()->echoMode() == QLineEdit::Normal ? edit()->text() : edit()->displayText();
    }

    QString around(int offset, QAccessible::TextBoundaryType boundary, TextItem which, int *start,
                   int *end) const override
    {
        // The three boundary queries of BoundaryText end here; the offset is resolved against the
        // same copy of the text that is then searched.
        const QString all = shown();
        return textItem(all, resolveTextOffset(offset, int(all.size()), edit()->cursorPosition()),
                        boundary, which, start, end);
    }
};

}  // namespace

QString textAttributes(const QFont &font, const QPalette &palette, const QColor &background)
{
    const auto rgb = [](const QColor &color) {
        return QStringLiteral("rgb(%1,%2,%3)")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue());
    };
    QString family = font.family();
    // The backslash must come first, or the ones added for the other characters would be escaped
    // again. A family named A;B becomes A\;B.
    for (const char16_t special : {u'\\', u':', u',', u'=', u';', u'"'})
        family.replace(QChar(special), u"\\"_s + QChar(special));
    // The size as drawn: a font given in pixels has no point size of its own.
    const int points = qRound(QFontInfo(font).pointSizeF());
    const QFont::Style style = font.style();
    QString attributes = u"font-family:\""_s + family + u"\";"_s;
    attributes += QStringLiteral("font-size:%1pt;").arg(points);
    // The weight as a number: the bridge drops "normal", and numbers are AT-SPI's own values.
    attributes += QStringLiteral("font-weight:%1;").arg(int(font.weight()));
    attributes += style == QFont::StyleItalic ? u"font-style:italic;"_s
        : style == QFont::StyleOblique        ? u"font-style:oblique;"_s
                                              : u"font-style:normal;"_s;
    if (font.underline())
        attributes += u"text-underline-style:solid;text-underline-type:single;"_s;
    else
        attributes += u"text-underline-type:none;"_s;
    attributes += font.strikeOut() ? u"text-line-through-type:single;"_s
                                   : u"text-line-through-type:none;"_s;
    // The Active group is named so that the colour told does not change when the window loses
    // focus.
    attributes += u"color:"_s + rgb(palette.color(QPalette::Active, QPalette::Text)) + u';';
    attributes += u"background-color:"_s + rgb(background) + u';';
    return attributes;
}

void installTextAccessibility()
{
    // The guard against a second installation is a static of this template instance, so another
    // pair of widget and accessible would install a factory of its own.
    installAccessible<QLineEdit, LineEditAccessible>();
}

}  // namespace platform
