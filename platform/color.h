// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

namespace platform {

// A colour as the window description names it. A system colour is one of the desktop's: it is
// looked up in the palette, again whenever the palette changes. Any other colour is fixed.
class TColor {
public:
    enum System : quint8 { Fixed, WindowText, GradientInactiveCaption };

    TColor() = default;
    // A plain colour is a fixed one.
    TColor(const QColor &fixed)
        : m_fixed(fixed)
    {}
    static TColor system(System which)
    {
        TColor color;
        color.m_system = which;
        return color;
    }

    bool isSystem() const { return m_system != Fixed; }
    // The colour this one is under `palette`.
    QColor resolve(const QPalette &palette) const;
    // "clWindowText" and the like for a system colour, else "#rrggbb".
    QString name() const;
    bool operator==(const TColor &) const = default;

private:
    QColor m_fixed = QColor(0, 0, 0);
    System m_system = Fixed;
};

// The text colour of the desktop's windows: its palette's text colour for the background it is
// drawn on (Text on a text box, WindowText on the window itself).
inline const TColor clWindowText = TColor::system(TColor::WindowText);
// The background of an inactive title bar's gradient: the palette's window colour with a tint of
// its highlight colour, as light or as dark as the window colour, and always readable under the
// palette's window text.
inline const TColor clGradientInactiveCaption = TColor::system(TColor::GradientInactiveCaption);
inline const TColor clNavy = QColor(0, 0, 128);

// The contrast ratio of two colours as WCAG 2 defines it (relative luminance), from 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);
// The contrast ratio that ordinary text needs (WCAG 2, level AA).
inline constexpr double kReadableContrast = 4.5;
// `background` when `text` is readable on it; else `background` moved toward white or black,
// whichever is further from `text`, until the pair reaches 7:1 (or the end, which is always
// above 4.5:1).
QColor readableBackground(const QColor &text, const QColor &background);

// Draws `widget`'s text in `color`, now and whenever the desktop's palette changes. A system
// colour leaves the palette's own text colours in place. A fixed colour stays as it is, and the
// widget's text background (Base) moves away from the palette's only as far as that colour
// needs to be readable on it.
void setTextColor(QWidget *widget, const TColor &color);
// Fills `widget` with `color` (its Window role), now and whenever the palette changes.
void setBackgroundColor(QWidget *widget, const TColor &color);

}  // namespace platform
