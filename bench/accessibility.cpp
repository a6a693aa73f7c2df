// SPDX-License-Identifier: MIT
// Appending to the chat log with a screen reader listening: the real log on a private Xvfb, its
// accessibility bridge on a private accessibility bus where a client has asked for every
// text-changed event, against the same appends with accessibility off. Each entry is appended in
// a turn of the event loop of its own, as each read of the socket is.

#include "bench.h"

#include "platform/log/logmemo.h"
#include "support/accessibility.h"
#include "support/streams.h"
#include "support/xsession.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <cstdio>

namespace {

constexpr int kEntries = 100'000;

// An assistive-technology client that asks for text-changed events and counts them; it prints
// "ready" once the registry knows, and the count when told to stop.
constexpr char kListener[] = R"(
import signal, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib
count = 0
def changed(event):
    global count
    count += 1
listener = Atspi.EventListener.new(changed)
listener.register("object:text-changed:insert")
loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
print("ready", flush=True)
loop.run()
print(f"events={count}", flush=True)
)";

// Nanoseconds per append in a fresh process with `env`; negative when it failed.
double runAppends(const QProcessEnvironment &env, const char *what)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--run"), QStringLiteral("append-accessible")});
    if (!child.waitForFinished(600'000) || child.exitCode() != 0) {
        std::fprintf(stderr, "append-accessible (%s) failed\n", what);
        return -1;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("append_ns="))
            return line.mid(10).toDouble();
    }
    return -1;
}

}  // namespace

int runAccessibleAppend()
{
    QApplication::setQuitOnLastWindowClosed(false);
    platform::TLogMemo log;
    log.resize(449, 209);
    log.show();
    const bool wanted = qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    // The bridge switches accessibility on once it has reached the accessibility bus, and then
    // asks the registry which events its clients want.
    QDeadlineTimer deadline(20000);
    while (wanted && !QAccessible::isActive() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    for (QDeadlineTimer settle(500); !settle.hasExpired();)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (wanted != QAccessible::isActive()) {
        std::fprintf(stderr, "accessibility is %s\n", QAccessible::isActive() ? "on" : "off");
        return 1;
    }
    const QByteArray entry = floodLines(70).left(68);
    const auto t0 = Clock::now();
    for (int i = 0; i < kEntries; ++i) {
        log.appendLine(QByteArrayView(entry));
        QApplication::processEvents();
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    result("append_ns", ns / kEntries);
    // Lets the bridge hand its last events to the bus.
    for (QDeadlineTimer settle(1000); !settle.hasExpired();)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return 0;
}

int runAccessibleAppendDriver(int runs)
{
    XSession session;
    AccessibilityBus bus(session);
    if (!bus.running()) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    QProcess listener;
    listener.setProcessEnvironment(bus.environment());
    listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    listener.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QString::fromLatin1(kListener)});
    if (!listener.waitForReadyRead(30000) || !listener.readLine().startsWith("ready")) {
        std::fprintf(stderr, "the listener did not start\n");
        return 1;
    }

    QProcessEnvironment off = session.environment();
    off.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    off.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/chatclient-bench-bus"));
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        const double on = runAppends(bus.environment(), "accessibility on");
        const double offNs = runAppends(off, "accessibility off");
        ok = on > 0 && offNs > 0;
        if (ok) {
            result("on_ns", on);
            result("off_ns", offNs);
            result("on_off_ratio", on / offNs);
        }
    }
    listener.terminate();
    listener.waitForFinished(10000);
    for (const QByteArray &line : listener.readAllStandardOutput().split('\n')) {
        if (line.startsWith("events="))
            result("listener_events_per_run", line.mid(7).toDouble() / runs);
    }
    return ok ? 0 : 1;
}
