// SPDX-License-Identifier: MIT
#include "support/xsession.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

// Starts a virtual X server and runs command-line tools against it. The constructor blocks while
// it reads the display number from a pipe, and the result, kept in m_display, is what
// environment() hands to each program as DISPLAY. Window searches go through xdotool() and run(),
// one short-lived process per call, while screenshot() starts its own process because it needs the
// exit code.
XSession::XSession(int width, int height)
{
    // Xvfb writes the display number it chose to the descriptor given by -displayfd.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const int writeEnd = fds[1];
    // Runs in the child before exec. dup2 gives descriptor 3 without close-on-exec, but onto
    // itself it does nothing, so a pipe end already at 3 needs the flag cleared by hand.
    m_server.setChildProcessModifier([writeEnd] {
        if (writeEnd == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(writeEnd, 3);
    });
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    // Without it the server resets when its last client leaves, and a program
                    // connecting just then fails to find the display.
                    QStringLiteral("-noreset")});
    ::close(writeEnd);
    QByteArray number;
    char c;
    QDeadlineTimer deadline(10000);
    // With the parent's write end closed, read returns 0 once the server exits, so a failed start
    // ends the loop.
    while (!deadline.hasExpired() && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    // "99\n" gives ":99"; with no digits m_display stays empty and running() is false.
    if (!number.isEmpty())
        m_display = u':' + QString::fromLatin1(number);
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // Either variable, if inherited, could steer a Qt program away from this X display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Without a session bus, a program on X would start one of its own and leave it behind.
    if (!env.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/chatclient-test-bus"));
    return env;
}

QString XSession::run(const QString &program, const QStringList &arguments, int timeoutMs) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program, arguments);
    // Also false when the program never started; output gathered before a timeout is still
    // returned.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString XSession::xdotool(const QStringList &arguments, int timeoutMs) const
{
    return run(QStringLiteral("xdotool"), arguments, timeoutMs);
}

QString XSession::waitForWindow(const QString &title, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // xdotool matches names as regular expressions, so the title is escaped and anchored.
    const QString pattern = u'^' + QRegularExpression::escape(title) + u'$';
    while (!deadline.hasExpired()) {
        const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), pattern});
        if (!ids.isEmpty())
            return ids.split(u'\n').first();
        QThread::msleep(50);
    }
    return {};
}

bool XSession::screenshot(const QString &path) const
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return p.waitForFinished(20000) && p.exitCode() == 0;
}
