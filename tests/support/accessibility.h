// SPDX-License-Identifier: MIT
#pragma once

#include "support/child.h"
#include "support/xsession.h"

#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

// A private session bus with an accessibility bus beside it, on an XSession's display, so that
// a test reads the real window's controls as a screen reader does (AT-SPI over D-Bus).
class AccessibilityBus {
public:
    explicit AccessibilityBus(const XSession &session);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;

    bool running() const { return m_a11y.has_value(); }
    // The environment for a program whose controls are to be read.
    QProcessEnvironment environment() const { return m_environment; }

    // One accessible element: its role as AT-SPI names it ("status bar", "label", ...), its
    // name and its children in order.
    struct Node {
        QString role;
        QString name;
        QList<Node> children;

        // The first element with `role`, depth first, this one included; nullptr when none.
        const Node *find(const QString &role) const;
    };

    // The accessible tree of the running application called `application`; nullopt when no
    // such application is on the bus.
    std::optional<Node> tree(const QString &application) const;

private:
    ChildProcess m_sessionBus;
    ChildProcess m_launcher;
    QProcessEnvironment m_environment;
    QString m_connectionName;
    std::optional<QDBusConnection> m_a11y;
};
