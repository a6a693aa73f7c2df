// SPDX-License-Identifier: MIT
#include "platform/color.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <functional>

namespace platform {

namespace {

// Computes how readable one colour is on another, and keeps widgets' palettes set to chosen
// colours while the desktop's palette changes. setTextColor() and setBackgroundColor() hand a
// palette recipe to a PaletteFollower, a child of the widget that runs it against the inherited
// palette at once and again on palette or parent changes. A widget has one follower at most, so a
// later recipe replaces the earlier one. The recipes resolve a TColor and, for text, pass the
// background through readableBackground(), which rests on the luminance worked out here.
double relativeLuminance(const QColor &color)
{
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.red()) + 0.7152 * linear(rgb.green()) + 0.0722 * linear(rgb.blue());
}

QColor mix(const QColor &from, const QColor &to, double amount)
{
    // Rounds to the nearest step, so 0 moved 0.15 of the way to 255 is 38.25 and gives 38. The
    // result is opaque, as alpha is not carried over.
    const auto channel = [amount](int a, int b) { return int(std::lround(a + (b - a) * amount)); };
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()),
                  channel(a.blue(), b.blue()));
}

// The palette `widget` has before it sets any colour of its own.
QPalette inheritedPalette(const QWidget *widget)
{
    // A window takes the application's palette even when it has a parent. The widget's own palette
    // must not be the source: it already holds the follower's colours, and a tint would be mixed
    // in again at each pass.
    const QWidget *parent = widget->isWindow() ? nullptr : widget->parentWidget();
    return parent ? parent->palette() : QApplication::palette(widget);
}

// Gives a widget the palette `make` builds from the one it inherits, and builds it again when
// that may have changed: when the widget's palette or parent changes, and after the
// application's palette changed (once the parents have taken theirs).
class PaletteFollower : public QObject {
public:
    using Make = std::function<QPalette(const QPalette &inherited)>;

    PaletteFollower(QWidget *widget, Make make)
        : QObject(widget)
        , m_widget(widget)
        , m_make(std::move(make))
    {
        setObjectName(QStringLiteral("PaletteFollower"));
        widget->installEventFilter(this);
        apply();
    }

    void setMake(Make make)
    {
        m_make = std::move(make);
        apply();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // setPalette() sends PaletteChange to the widget before it returns, so without m_applying
        // the filter would call apply() from within apply().
        if (watched == m_widget && !m_applying) {
            switch (event->type()) {
            case QEvent::PaletteChange:
            case QEvent::ParentChange:
                apply();
                break;
            case QEvent::ApplicationPaletteChange:
                // With the follower as context, the delayed call is dropped if the follower is
                // deleted first.
                QTimer::singleShot(0, this, [this] { apply(); });
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        const QPalette wanted = m_make(inheritedPalette(m_widget));
        m_applying = true;
        m_widget->setPalette(wanted);
        m_applying = false;
    }

    QWidget *m_widget;
    Make m_make;
    bool m_applying = false;
};

// Looks at direct children only, since a deeper search could return the follower of a widget
// nested inside this one.
PaletteFollower *followerOf(QWidget *widget)
{
    // By name: the class has no meta-object of its own for findChild to tell it by.
    return dynamic_cast<PaletteFollower *>(widget->findChild<QObject *>(
        QStringLiteral("PaletteFollower"), Qt::FindDirectChildrenOnly));
}

void follow(QWidget *widget, PaletteFollower::Make make)
{
    if (PaletteFollower *follower = followerOf(widget))
        follower->setMake(std::move(make));
    else
        new PaletteFollower(widget, std::move(make));
}

}  // namespace

QColor TColor::resolve(const QPalette &palette) const
{
    switch (m_system) {
    case WindowText:
        return palette.color(QPalette::Text);
    case GradientInactiveCaption:
        // Windows' own is its window colour with a touch of blue; the highlight is the blue
        // of this desktop.
        return readableBackground(
            palette.color(QPalette::WindowText),
            mix(palette.color(QPalette::Window), palette.color(QPalette::Highlight), 0.15));
    case Fixed:
        break;
    }
    return m_fixed;
}

QString TColor::name() const
{
    switch (m_system) {
    case WindowText:
        return QStringLiteral("clWindowText");
    case GradientInactiveCaption:
        return QStringLiteral("clGradientInactiveCaption");
    case Fixed:
        break;
    }
    return m_fixed.name();
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Black on white gives 1.05 / 0.05 = 21, and equal colours give 1. The order of the arguments
    // does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableBackground(const QColor &text, const QColor &background)
{
    if (contrastRatio(text, background) >= kReadableContrast)
        return background;
    const QColor white(255, 255, 255);
    const QColor black(0, 0, 0);
    // The ratios to white and to black multiply to 21, so the larger is at least about 4.58, and
    // the end chosen here is readable for any opaque text colour.
    const QColor end = contrastRatio(text, white) >= contrastRatio(text, black) ? white : black;
    constexpr int kSteps = 20;
    // Moves in steps of 5% and stops at the first that reaches 7:1. Black text on black heads for
    // white: step 11 (grey 140) gives about 6.2, step 12 (grey 153) about 7.4 and is returned.
    // Step 20 would be the end itself, which the last line returns.
    for (int step = 1; step < kSteps; ++step) {
        const QColor moved = mix(background, end, double(step) / kSteps);
        if (contrastRatio(text, moved) >= 7.0)
            return moved;
    }
    return end;
}

void setTextColor(QWidget *widget, const TColor &color)
{
    if (color.isSystem()) {
        // The follower must go first, or the PaletteChange sent by the reset would make it put its
        // colours back. The empty palette then lets the widget inherit every role again.
        delete followerOf(widget);
        widget->setPalette(QPalette());
        return;
    }
    follow(widget, [color](const QPalette &inherited) {
        const QColor text = color.resolve(inherited);
        // Starts empty so that only the roles set here override; the others still come from the
        // parent or the application.
        QPalette palette;
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::WindowText, text);
        // Base can differ between the groups, so each is checked against the text by itself.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Base,
                             readableBackground(text, inherited.color(group, QPalette::Base)));
        }
        return palette;
    });
}

void setBackgroundColor(QWidget *widget, const TColor &color)
{
    follow(widget, [color](const QPalette &inherited) {
        QPalette palette;
        palette.setColor(QPalette::Window, color.resolve(inherited));
        return palette;
    });
}

}  // namespace platform
