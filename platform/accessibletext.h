// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessible>
#include <QString>

namespace platform {

// Which item a boundary query asks for, beside the one holding the offset.
enum class TextItem { Before = -1, At = 0, After = 1 };

// The offset a text query names: by convention -1 is the end of the text and -2 the caret.
int resolveTextOffset(int offset, int count, int caret);

// The character, word, sentence, line or paragraph before, at or after `offset` in `text`, with
// its range in `*start` and `*end`; an empty string with both -1 when there is none or the offset
// lies outside the text. The end of the text holds the last word or sentence and an empty
// character. Lines and paragraphs both end after a line feed.
//
// Qt's own default answer to these queries can loop forever: it steps its boundary finder from
// an invalid position (before the text's first word, or at the text's end), where each step
// answers -1 again. Every search here moves strictly forward or back and stops at the ends.
QString textItem(const QString &text, int offset, QAccessible::TextBoundaryType boundary,
                 TextItem which, int *start, int *end);

// The text interface's three boundary queries, each answered by around() for the item it asks
// for.
class BoundaryText : public QAccessibleTextInterface {
public:
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                             int *end) const override
    {
        return around(offset, boundary, TextItem::Before, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                         int *end) const override
    {
        return around(offset, boundary, TextItem::At, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                            int *end) const override
    {
        return around(offset, boundary, TextItem::After, start, end);
    }

protected:
    virtual QString around(int offset, QAccessible::TextBoundaryType boundary, TextItem which,
                           int *start, int *end) const = 0;
};

// Makes assistive technology reach every `Widget` through an `Accessible` made on it. The
// factory is installed once, however often this is called.
template <class Widget, class Accessible> void installAccessible()
{
    static const bool installed = [] {
        QAccessible::installFactory(
            [](const QString &className, QObject *object) -> QAccessibleInterface * {
                if (className == QLatin1StringView(Widget::staticMetaObject.className())) {
                    if (auto *widget = qobject_cast<Widget *>(object))
                        return new Accessible(widget);
                }
                return nullptr;
            });
        return true;
    }();
    Q_UNUSED(installed);
}

// Makes every line edit answer assistive technology through textItem(). Call it once a
// QApplication exists; calling it again does nothing.
void installTextAccessibility();

}  // namespace platform
