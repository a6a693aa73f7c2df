// SPDX-License-Identifier: MIT
#include "platform/dialogs.h"

#include "platform/application.h"
#include "platform/descriptors.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace platform {
namespace {

// The width a box needs for its caption in the title bar. Title bars centre the caption between
// the window's icon on one side and its buttons on the other (a window manager's, or the one Qt
// draws itself on Wayland), and cut what does not fit there: the box leaves room for three
// buttons on each side of the caption, in a bold title font of at least 16 pixels.
int captionWidth(const QWidget *box)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    if (QFontInfo(font).pixelSize() < 16)
        font.setPixelSize(16);
    const int button = std::max(28, box->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    return QFontMetrics(font).horizontalAdvance(box->windowTitle()) + 2 * (3 * button + 16);
}

// The widest line of `text` on one line, as `widget` draws it.
int textWidth(const QWidget *widget, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(u'\n'))
        widest = std::max(widest, widget->fontMetrics().horizontalAdvance(line));
    return widest;
}

std::function<void(const QString &)> &unshownBoxHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

// Whether a box can be made now; if not, its text has gone where unshownBoxHandler() says.
bool canShow(const SpareDescriptors &spare, const QString &text)
{
    if (spare.room())
        return true;
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    if (const auto &handler = unshownBoxHandler())
        handler(text);
    return false;
}

void showStopBox(const QString &caption, const QString &text)
{
    const SpareDescriptors spare;
    if (!canShow(spare, text))
        return;
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Qt's message box sizes itself to its layout and leaves the caption 50 pixels beside that,
    // which a title bar cuts ("ch…ent"): a row of the caption's width below the rest widens it.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout())) {
        const QMargins margins = grid->contentsMargins();
        grid->addItem(new QSpacerItem(captionWidth(&box) - margins.left() - margins.right(), 0,
                                      QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

}  // namespace

QString dialogCaption()
{
    if (Application != nullptr)
        return Application->title();
    return applicationTitle(QCoreApplication::applicationFilePath());
}

void showErrorBox(const QString &message)
{
    showStopBox(dialogCaption(), errorBoxText(message));
}

void showApplicationErrorBox(const QString &text)
{
    showStopBox(QStringLiteral("Application Error"), text);
}

void setUnshownBoxHandler(std::function<void(const QString &)> handler)
{
    unshownBoxHandler() = std::move(handler);
}

void showMessageDialog(const QString &text)
{
    const SpareDescriptors spare;
    if (!canShow(spare, text))
        return;
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("MessageDialog"));
    dialog.setWindowTitle(dialogCaption());
    dialog.setWindowModality(Qt::ApplicationModal);

    auto *label = new QLabel(text, &dialog);
    label->setObjectName(QStringLiteral("Message"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    label->setMaximumWidth(available.width() / 2);
    // A word-wrapped label takes a width of its own choosing, narrower than a short text: the
    // text is on one line wherever half the screen holds it.
    label->setMinimumWidth(
        std::min(textWidth(label, text) + 2 * label->margin() + 1, available.width() / 2));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);  // Enter; QDialog already rejects on Esc
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    buttons->setCenterButtons(true);

    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(buttons);
    const QMargins margins = layout->contentsMargins();
    layout->addItem(new QSpacerItem(captionWidth(&dialog) - margins.left() - margins.right(), 0,
                                    QSizePolicy::Fixed, QSizePolicy::Minimum));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    dialog.adjustSize();
    dialog.move(available.center() - dialog.rect().center());
    dialog.exec();
}

}  // namespace platform
