// SPDX-License-Identifier: MIT
#include "platform/scaledaccessible.h"

#include <QAccessible>
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace platform {
namespace {

// Wraps the accessible interfaces Qt makes for widgets, so that places go out and points come in
// as screen pixels. tellPlacesInScreenPixels() installs scaledFactory(), drops the plain
// interfaces made so far and registers wrappers for menu items itself. After that, a query for a
// widget without an interface reaches the factory, which asks Qt again for the plain one and
// returns a ScaledAccessible around it. The wrapper multiplies rectangles by the window's ratio,
// divides incoming points by it and passes other answers through. The factory's nested calls share
// g_making, a plain flag without a lock.
bool g_making = false;  // the factory is asking Qt for the interface it wraps

// The ratio of screen pixels to Qt's logical pixels for `object`'s window.
qreal ratioOf(QObject *object)
{
    // A menu's action is no widget, and a widget's window may have no native handle yet: both take
    // the application's ratio, as does a null `object`.
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && widget->window()->windowHandle())
        return widget->window()->windowHandle()->devicePixelRatio();
    return qGuiApp->devicePixelRatio();
}

// Rounds the two edges, not the position and the size, so that rectangles that touch still touch
// once scaled. At 1.5, x 1 with width 1 covers pixel 2, and its neighbour, x 2 with width 1,
// covers pixels 3 and 4.
QRect toScreen(const QRect &rect, qreal ratio)
{
    if (rect.isNull())
        return rect;
    const QPoint topLeft(int(std::lround(rect.x() * ratio)), int(std::lround(rect.y() * ratio)));
    const QPoint end(int(std::lround((rect.x() + rect.width()) * ratio)),
                     int(std::lround((rect.y() + rect.height()) * ratio)));
    // QRect takes its second corner as the last pixel inside, while `end` is the first one
    // outside.
    return QRect(topLeft, end - QPoint(1, 1));
}

// Rounds down, so that all pixels of a logical one lead back to it: at 2, both 10 and 11 give 5.
// Truncation would go wrong left of or above the origin, where -1 must give -1 and not 0.
QPoint fromScreen(QPoint point, qreal ratio)
{
    return QPoint(int(std::floor(point.x() / ratio)), int(std::floor(point.y() / ratio)));
}

// Qt's own interface of a widget, held by its id, with the places in screen pixels.
class ScaledAccessible : public QAccessibleInterface, public QAccessibleTextInterface {
public:
    // uniqueId() registers `inner` with Qt if it is not registered yet. Holding the id instead of
    // the pointer lets the wrapper notice when Qt has deleted the interface.
    explicit ScaledAccessible(QAccessibleInterface *inner)
        : m_inner(QAccessible::uniqueId(inner))
        , m_object(inner->object())
    {}

    ~ScaledAccessible() override
    {
        // The wrapper takes its inner interface with it, unless Qt has already deleted that one.
        if (QAccessible::accessibleInterface(m_inner))
            QAccessible::deleteAccessibleInterface(m_inner);
    }

    // Null once the inner interface is gone, so each caller checks it and falls back to an empty
    // answer.
    QAccessibleInterface *inner() const { return QAccessible::accessibleInterface(m_inner); }
    // Asked afresh each time, so a window moved to a screen with another ratio is answered
    // correctly.
    qreal ratio() const { return ratioOf(m_object); }

    bool isValid() const override { return m_object && inner() && inner()->isValid(); }
    QObject *object() const override { return m_object; }
    QWindow *window() const override { return inner() ? inner()->window() : nullptr; }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        return inner() ? inner()->relations(match)
                       : QList<QPair<QAccessibleInterface *, QAccessible::Relation>>();
    }
    QAccessibleInterface *focusChild() const override
    {
        return inner() ? inner()->focusChild() : nullptr;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (!inner())
            return nullptr;
        // The inner interface compares points with logical rectangles, so the screen point is
        // converted before it is passed on.
        const QPoint at = fromScreen(QPoint(x, y), ratio());
        return inner()->childAt(at.x(), at.y());
    }
    QAccessibleInterface *parent() const override { return inner() ? inner()->parent() : nullptr; }
    QAccessibleInterface *child(int index) const override
    {
        return inner() ? inner()->child(index) : nullptr;
    }
    int childCount() const override { return inner() ? inner()->childCount() : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return inner() ? inner()->indexOfChild(child) : -1;
    }
    QString text(QAccessible::Text t) const override
    {
        return inner() ? inner()->text(t) : QString();
    }
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (inner())
            inner()->setText(t, text);
    }
    QRect rect() const override { return inner() ? toScreen(inner()->rect(), ratio()) : QRect(); }
    QAccessible::Role role() const override
    {
        return inner() ? inner()->role() : QAccessible::NoRole;
    }
    QAccessible::State state() const override
    {
        return inner() ? inner()->state() : QAccessible::State();
    }
    QColor foregroundColor() const override
    {
        return inner() ? inner()->foregroundColor() : QColor();
    }
    QColor backgroundColor() const override
    {
        return inner() ? inner()->backgroundColor() : QColor();
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (!inner())
            return nullptr;
        // Text queries must come through this wrapper, or character boxes would go out unscaled.
        // It offers the text interface only where the inner one has it, so that a button, say, is
        // not taken for a text control.
        if (type == QAccessible::TextInterface)
            return inner()->textInterface() ? static_cast<QAccessibleTextInterface *>(this)
                                            : nullptr;
        return inner()->interface_cast(type);
    }

    // QAccessibleTextInterface: the character boxes and the points in screen pixels.
    QAccessibleTextInterface *innerText() const
    {
        // Looked up on each call, as the inner interface may have gone since the caller got the
        // text interface.
        return inner() ? inner()->textInterface() : nullptr;
    }
    void selection(int n, int *start, int *end) const override
    {
        if (auto *t = innerText())
            t->selection(n, start, end);
        else
            *start = *end = 0;
    }
    int selectionCount() const override { return innerText() ? innerText()->selectionCount() : 0; }
    void addSelection(int start, int end) override
    {
        if (auto *t = innerText())
            t->addSelection(start, end);
    }
    void removeSelection(int n) override
    {
        if (auto *t = innerText())
            t->removeSelection(n);
    }
    void setSelection(int n, int start, int end) override
    {
        if (auto *t = innerText())
            t->setSelection(n, start, end);
    }
    int cursorPosition() const override { return innerText() ? innerText()->cursorPosition() : 0; }
    void setCursorPosition(int position) override
    {
        if (auto *t = innerText())
            t->setCursorPosition(position);
    }
    QString text(int start, int end) const override
    {
        return innerText() ? innerText()->text(start, end) : QString();
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                             int *end) const override
    {
        // With no inner text the range is -1 to -1, the same answer textItem() gives when there is
        // no item.
        if (auto *t = innerText())
            return t->textBeforeOffset(offset, type, start, end);
        *start = *end = -1;
        return QString();
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                            int *end) const override
    {
        if (auto *t = innerText())
            return t->textAfterOffset(offset, type, start, end);
        *start = *end = -1;
        return QString();
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                         int *end) const override
    {
        if (auto *t = innerText())
            return t->textAtOffset(offset, type, start, end);
        *start = *end = -1;
        return QString();
    }
    int characterCount() const override { return innerText() ? innerText()->characterCount() : 0; }
    QRect characterRect(int offset) const override
    {
        return innerText() ? toScreen(innerText()->characterRect(offset), ratio()) : QRect();
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        // The reverse of characterRect(): the point arrives in screen pixels and is made logical
        // before the text is searched.
        return innerText() ? innerText()->offsetAtPoint(fromScreen(point, ratio())) : -1;
    }
    void scrollToSubstring(int start, int end) override
    {
        if (auto *t = innerText())
            t->scrollToSubstring(start, end);
    }
    QString attributes(int offset, int *start, int *end) const override
    {
        if (auto *t = innerText())
            return t->attributes(offset, start, end);
        *start = *end = -1;
        return QString();
    }

private:
    QAccessible::Id m_inner;
    // Becomes null by itself when the object is destroyed, which makes isValid() false.
    QPointer<QObject> m_object;
};

// Qt calls this for an object that has no interface yet. Null means that the factory declines, and
// Qt goes on to the next one.
QAccessibleInterface *scaledFactory(const QString &, QObject *object)
{
    if (g_making || !object || !object->isWidgetType())
        return nullptr;
    // The query below comes back into this factory for the same object. The flag makes that inner
    // call decline, so Qt builds its plain interface; without it the calls would recurse without
    // end.
    g_making = true;
    QAccessibleInterface *inner = QAccessible::queryAccessibleInterface(object);
    g_making = false;
    return inner ? new ScaledAccessible(inner) : nullptr;
}

}  // namespace

void tellPlacesInScreenPixels(QWidget *root)
{
    // Decided once, at the call: at a ratio of 1 nothing is installed and Qt's own interfaces
    // stay.
    if (qFuzzyCompare(ratioOf(root), 1.0))
        return;
    // Last installed, first asked.
    QAccessible::removeFactory(scaledFactory);
    // Removing it first lets a repeated call move the factory to the front again instead of
    // leaving it where it was.
    QAccessible::installFactory(scaledFactory);
    // What was made while the window was built is made again, wrapped.
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren() leaves out `root` itself.
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        // For a widget without an interface this query already yields a wrapper, now that the
        // factory is in place, and the cast leaves it alone. A plain one is deleted, so that the
        // next query makes it anew through the factory.
        if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget);
            made && !dynamic_cast<ScaledAccessible *>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    // A menu's items are its actions, which Qt gives an interface of its own making when no
    // factory has one for them; it asks for the action's interface first, so a wrapper
    // registered for the action is what it finds. Made here for every item of the window's
    // menus.
    for (QWidget *widget : widgets) {
        if (!qobject_cast<QMenuBar *>(widget) && !qobject_cast<QMenu *>(widget))
            continue;
        // This must follow the loop above, which may delete the menus' interfaces.
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(widget);
        for (int i = 0; menu && i < menu->childCount(); ++i) {
            QAccessibleInterface *item = menu->child(i);
            // The factory declines actions because they are not widgets, hence the registration by
            // hand. The cast keeps an item from being wrapped twice, which at 2 would turn x 10
            // into 40 instead of 20.
            if (item && qobject_cast<QAction *>(item->object())
                && !dynamic_cast<ScaledAccessible *>(item))
                QAccessible::registerAccessibleInterface(new ScaledAccessible(item));
        }
    }
}

}  // namespace platform
