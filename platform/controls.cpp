// SPDX-License-Identifier: MIT
#include "platform/controls.h"

#include "platform/accessibletext.h"

#include <QGuiApplication>
#include <QLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QSizeGrip>

#include <algorithm>

namespace platform {

// Provides the form, status bar and small controls as thin layers over Qt widgets, with positions
// worked out by hand where Qt's layouts would decide otherwise. A form keeps its content in a
// client area, whose resize events put the docked widget back along the bottom edge, and it fits
// its stored position to the screen when placed and again when shown. The status bar lays out its
// panels itself on each resize, added panel or width change. Buttons and menu items pass Qt's
// signals on to OnClick.
void applyFont(QWidget *widget, const TFont &font)
{
    widget->setFont(font.toQFont());
    setTextColor(widget, font.color);
}

// --- TForm ---

TForm::TForm(QWidget *parent)
    : QMainWindow(parent)
    , m_clientArea(new QWidget(this))
{
    m_clientArea->setObjectName(QStringLiteral("ClientArea"));
    // A child widget does not paint its Window colour by itself; setColor() would have no visible
    // effect without this.
    m_clientArea->setAutoFillBackground(true);
    setCentralWidget(m_clientArea);
    m_clientArea->installEventFilter(this);
}

void TForm::dockBottom(QWidget *widget)
{
    m_docked = widget;
    placeDocked();
}

bool TForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_clientArea && event->type() == QEvent::Resize)
        placeDocked();
    return QMainWindow::eventFilter(watched, event);
}

void TForm::placeDocked()
{
    if (m_docked) {
        // The widget keeps its own height and takes the full width: 20 high in a client area of
        // 300, it sits at y = 280.
        const int h = m_docked->height();
        m_docked->setGeometry(0, m_clientArea->height() - h, m_clientArea->width(), h);
    }
}

void TForm::setClientSize(QSize size)
{
    // The menu takes its height from the window, so it is added on top: a client height of 480
    // with a menu of 22 makes the window 502 high. The size hint serves before the menu has been
    // laid out.
    const int menuHeight = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    resize(size.width(), size.height() + menuHeight);
}

void TForm::placeOnScreen(QPoint position)
{
    // Kept as asked for, not as clamped, so that showEvent() can fit it again once the frame's
    // size is known.
    m_position = position;
    keepOnScreen();
}

void TForm::keepOnScreen()
{
    const QScreen *on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on || !m_position) {
        if (m_position)
            move(*m_position);
        return;
    }
    // The frame is known once the window is shown; before, it is taken as none.
    const QRect available = on->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    resize(size().boundedTo(available.size() - frame));
    // bottomRight() is the last pixel inside the area, hence the added 1. On an area from 0 to
    // 1920 wide, a frame of 800 may start at 1120 at most.
    const QPoint last = available.bottomRight() + QPoint(1, 1)
        - QPoint(frameGeometry().width(), frameGeometry().height());
    // A window that stays larger than the screen, say through its minimum size, would put the
    // upper bound below the lower, which std::clamp does not allow; the inner max pins it to the
    // top left instead.
    move(std::clamp(m_position->x(), available.left(), std::max(available.left(), last.x())),
         std::clamp(m_position->y(), available.top(), std::max(available.top(), last.y())));
}

void TForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Its frame, now known, must be on the screen too.
    if (!event->spontaneous())
        keepOnScreen();
}

void TForm::setColor(const TColor &color)
{
    setBackgroundColor(m_clientArea, color);
}

// --- small controls ---

TEdit::TEdit(QWidget *parent)
    : QLineEdit(parent)
{
    installTextAccessibility();
}

TButton::TButton(QWidget *parent)
    : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] { OnClick.fire(this); });
}

TPanel::TPanel(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
}

TGroupBox::TGroupBox(QWidget *parent)
    : QGroupBox(parent)
{}

TLabel::TLabel(QWidget *parent)
    : QLabel(parent)
{
    // QLabel otherwise guesses the format, and a caption that looks like markup would be shown as
    // rich text.
    setTextFormat(Qt::PlainText);
}

TMenuItem::TMenuItem(const QString &caption, QObject *parent)
    : QAction(caption, parent)
{
    // triggered comes from the user's choice or trigger(), not from a change of the checked state
    // by code.
    connect(this, &QAction::triggered, this, [this] { OnClick.fire(this); });
}

// --- TStatusBar ---

void TStatusPanel::setWidth(int width)
{
    m_width = width;
    m_bar->placePanels();
}

TStatusBar::TStatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    setSizeGripEnabled(true);
    if (layout())
        layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(0, 0);
}

TStatusPanel &TStatusBar::addPanel(int width)
{
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("Panel%1").arg(m_panels.size()));
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setIndent(2);
    // A child added to a bar already on screen stays hidden until it is shown.
    label->show();
    m_panels.push_back(TStatusPanel(this, label));
    m_panels.back().m_width = width;
    placePanels();
    return m_panels.back();
}

void TStatusBar::resizeEvent(QResizeEvent *event)
{
    // The bar is as tall as the window says, not as tall as its own layout would like.
    if (layout() && layout()->sizeConstraint() != QLayout::SetNoConstraint) {
        // QStatusBar can build its layout anew, and a new one comes with the default constraint,
        // so the constructor's setting is checked again here.
        layout()->setSizeConstraint(QLayout::SetNoConstraint);
        setMinimumSize(0, 0);
    }
    QStatusBar::resizeEvent(event);
    placePanels();
}

void TStatusBar::placePanels()
{
    int left = 0;
    for (size_t i = 0; i < m_panels.size(); ++i) {
        const bool last = i + 1 == m_panels.size();
        // The last panel ignores its own width and runs to the right edge. Widths 100, 50 and 80
        // in a bar of 400 give 0 to 100, 100 to 150 and 150 to 400. In a bar of 120 the last would
        // be -30 wide, which becomes 0.
        const int right = last ? width() : left + m_panels[i].m_width;
        m_panels[i].m_label->setGeometry(left, 0, std::max(0, right - left), height());
        left = right;
    }
    // The last panel covers the corner where the grip lies, so the grip is brought to the front to
    // stay visible and take the mouse.
    if (auto *grip = findChild<QSizeGrip *>())
        grip->raise();
}

}  // namespace platform
