// SPDX-License-Identifier: MIT
#include "support/modal.h"

#include "support/peer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

// Answers modal dialogs while the code that opened them is still waiting in their event loop,
// where this timer keeps firing. Each poll looks at the active modal dialog, records what it shows
// in m_seen and then closes it. waitFor() waits on the number of those records.
ModalWatcher::ModalWatcher()
{
    connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
    m_timer.start(10);
}

bool ModalWatcher::waitFor(int count, int timeoutMs)
{
    return pumpUntil([&] { return m_seen.size() >= count; }, timeoutMs);
}

void ModalWatcher::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    auto *dialog = qobject_cast<QDialog *>(modal);
    if (!dialog || !dialog->isVisible() || dialog->property("seen").toBool())
        return;
    // Leaves the dialog unmarked, so a later poll tries it again.
    if (m_closeWhen && !m_closeWhen())
        return;
    // Marked before it is closed, so a dialog still visible at the next poll is not recorded
    // twice.
    dialog->setProperty("seen", true);
    Seen seen;
    seen.objectName = dialog->objectName();
    seen.frame = dialog->geometry();
    if (QScreen *screen = dialog->screen())
        seen.screen = screen->availableGeometry();
    seen.caption = dialog->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        seen.text = box->text();
        seen.stopIcon = box->icon() == QMessageBox::Critical;
        seen.anyIcon = box->icon() != QMessageBox::NoIcon;
    } else if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("Message"))) {
        seen.text = label->text();
        seen.textWidth = label->maximumWidth();
    }
    QPushButton *defaultButton = nullptr;
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        // Drops the mnemonic marker: "&Yes" is noted as "Yes".
        seen.buttons << b->text().remove(u'&');
        if (b->isDefault())
            defaultButton = b;
    }
    m_seen << seen;
    if (defaultButton)
        defaultButton->click();
    else
        dialog->accept();
}
