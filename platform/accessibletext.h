// SPDX-License-Identifier: MIT
#pragma once

#include "platform/textitem.h"

#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace platform {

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

// The attributes of text drawn in `font` with `palette`'s text colour on `background`, in the
// keys and forms of Qt's own text widgets (IAccessible2's), which the bridge turns into AT-SPI's
// (family-name, size, weight, style, fg-color, bg-color, underline).
QString textAttributes(const QFont &font, const QPalette &palette, const QColor &background);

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
