// SPDX-License-Identifier: MIT
#pragma once

#include "support/child.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// A private X server (Xvfb) for end-to-end tests of the real window. It picks a free display
// itself, so tests may run side by side.
class XSession {
public:
    XSession(int width = 1024, int height = 768);

    bool running() const { return !m_display.isEmpty(); }
    // ":N"
    const QString &display() const { return m_display; }
    // The environment for programs on this display.
    QProcessEnvironment environment() const;

    // Runs xdotool with `arguments`; returns its standard output, trimmed.
    QString xdotool(const QStringList &arguments, int timeoutMs = 10000) const;
    // Waits for a window whose title is `title` exactly; returns its id or an empty string.
    QString waitForWindow(const QString &title, int timeoutMs = 10000) const;
    // Saves the whole screen as a PNG.
    bool screenshot(const QString &path) const;
    // Runs `program` on this display and returns its standard output, trimmed.
    QString run(const QString &program, const QStringList &arguments, int timeoutMs = 10000) const;

private:
    ChildProcess m_server;
    QString m_display;
};
