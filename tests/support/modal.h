// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

// Watches for modal boxes and dialogs while a test runs, records what each showed, and closes it
// as a user would, with its default button.
class ModalWatcher : public QObject {
public:
    struct Seen {
        QString objectName;
        QString caption;
        QString text;
        bool stopIcon = false;
        bool anyIcon = false;
        QStringList buttons;
        QRect frame;  // where it stood on the screen
        QRect screen;  // the screen's available area
        int textWidth = 0;
    };

    ModalWatcher();
    const QList<Seen> &seen() const { return m_seen; }
    // Waits until `count` modal windows have been seen and closed.
    bool waitFor(int count, int timeoutMs = 5000);
    // Leaves each box open until `condition` holds, as a user who reads slowly would.
    void closeWhen(std::function<bool()> condition) { m_closeWhen = std::move(condition); }

private:
    void poll();
    QTimer m_timer;
    QList<Seen> m_seen;
    std::function<bool()> m_closeWhen;
};
