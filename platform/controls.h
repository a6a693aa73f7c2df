// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"
#include "platform/font.h"

#include <QAction>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>

#include <optional>
#include <vector>

// Every handler runs through dispatch() (dispatch.h), so that what it throws goes to the error
// box and never crosses a Qt frame: a component's Event fires through it, and a Qt signal or a
// key that runs code which may throw (it reads the log, uses the socket, allocates) wraps it:
//     connect(action, &QAction::triggered, this, [this] { dispatch([this] { run(); }); });

namespace platform {

// Applies `font` to `widget`, its colour as the text colour (see setTextColor).
void applyFont(QWidget *widget, const TFont &font);

// A top-level window whose client area, below the menu bar, holds absolutely placed controls.
class TForm : public QMainWindow {
public:
    explicit TForm(QWidget *parent = nullptr);

    // The parent of the window's controls.
    QWidget *clientArea() const { return m_clientArea; }
    // Sizes the window so that its client area is `size`.
    void setClientSize(QSize size);
    // Puts the window at `position` on its screen, as far as the screen's available area holds
    // it: moved in from an edge it would cross, and made smaller where it is larger than the
    // area (at a scale factor the designed place and size can lie partly off a small screen).
    void placeOnScreen(QPoint position);
    // The client area's background.
    void setColor(const TColor &color);
    // Keeps `widget` along the client area's bottom edge at its full width.
    void dockBottom(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placeDocked();
    void keepOnScreen();

    std::optional<QPoint> m_position;  // where placeOnScreen() was asked to put the window

    QWidget *m_clientArea;
    QWidget *m_docked = nullptr;
};

// A single-line text box.
class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget *parent = nullptr);
};

class TButton : public QPushButton {
public:
    explicit TButton(QWidget *parent = nullptr);
    Event<QObject *> OnClick;
};

class TPanel : public QFrame {
public:
    explicit TPanel(QWidget *parent = nullptr);
};

class TGroupBox : public QGroupBox {
public:
    explicit TGroupBox(QWidget *parent = nullptr);
};

class TLabel : public QLabel {
public:
    explicit TLabel(QWidget *parent = nullptr);
};

class TMenuItem : public QAction {
public:
    TMenuItem(const QString &caption, QObject *parent);
    Event<QObject *> OnClick;
};

// One panel of a status bar.
class TStatusPanel {
public:
    int width() const { return m_width; }
    void setWidth(int width);
    QString text() const { return m_label->text(); }
    void setText(const QString &text) { m_label->setText(text); }

private:
    friend class TStatusBar;
    TStatusPanel(class TStatusBar *bar, QLabel *label)
        : m_bar(bar)
        , m_label(label)
    {}
    class TStatusBar *m_bar;
    QLabel *m_label;
    int m_width = 50;
};

// A status bar of panels. Panel edges are running sums of their widths; the last panel reaches
// the right end of the bar, whatever its own width. Each panel is a child element of the bar, so
// assistive technology reads them left to right.
class TStatusBar : public QStatusBar {
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    TStatusPanel &addPanel(int width);
    TStatusPanel &Panels(int index) { return m_panels.at(size_t(index)); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class TStatusPanel;
    void placePanels();
    std::vector<TStatusPanel> m_panels;
};

}  // namespace platform
