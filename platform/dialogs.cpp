// SPDX-License-Identifier: MIT
#include "platform/dialogs.h"

#include "platform/application.h"
#include "platform/descriptors.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace platform {
namespace {

void showStopBox(const QString &caption, const QString &text)
{
    const SpareDescriptors spare;
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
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

void showMessageDialog(const QString &text)
{
    const SpareDescriptors spare;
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

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);  // Enter; QDialog already rejects on Esc
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    buttons->setCenterButtons(true);

    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    dialog.adjustSize();
    dialog.move(available.center() - dialog.rect().center());
    dialog.exec();
}

}  // namespace platform
