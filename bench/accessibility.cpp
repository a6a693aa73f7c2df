// SPDX-License-Identifier: MIT
// Appending to the chat log with a screen reader listening: the real log on a private Xvfb, its
// accessibility bridge on a private accessibility bus where a client has asked for every
// text-changed event, against the same appends with accessibility off. Each entry is appended in
// a turn of the event loop of its own, as each read of the socket is.
//
// The log's answers to a screen reader's questions about single characters and their
// neighbourhood (the box of a character, the character at a point, the line and the word at an
// offset, the attributes at an offset, the count of characters), asked of the log's accessible
// text interface as the bridge asks them, on logs of 1 MiB, 100 MiB and 1 GiB against the same
// questions on a log of 1 KiB measured in the same run: on screen, far above it, and at the end
// while entries arrive between the questions.

#include "bench.h"

#include "platform/log/logmemo.h"
#include "support/accessibility.h"
#include "support/shownlog.h"
#include "support/streams.h"
#include "support/xsession.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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

namespace {

// Microseconds per call of `query`, the median of `batches` batches of `calls` calls; `between`
// runs outside the timing before each call.
double perCall(const std::function<void(int)> &query, const std::function<void()> &between = {})
{
    constexpr int kBatches = 7;
    constexpr int kCalls = 64;
    std::vector<double> costs;
    for (int b = 0; b < kBatches; ++b) {
        Clock::duration spent {};
        for (int i = 0; i < kCalls; ++i) {
            if (between)
                between();
            const auto t0 = Clock::now();
            query(b * kCalls + i);
            spent += Clock::now() - t0;
        }
        costs.push_back(ms(spent) * 1000 / kCalls);
    }
    std::sort(costs.begin(), costs.end());
    return costs[costs.size() / 2];
}

// Each question's cost on the log `log` as it is now, keyed by its name.
std::vector<std::pair<std::string, double>> askLog(platform::TLogMemo &log, const QByteArray &entry)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&log);
    QAccessibleTextInterface *text = accessible ? accessible->textInterface() : nullptr;
    if (!text)
        qFatal("the log has no accessible text");
    QApplication::processEvents();
    const int count = text->characterCount();
    // On screen: the last lines, which the log shows. Far: past the middle of the log. Each call
    // asks another character, 7 apart, so that no answer is the one before.
    const int near = std::max(0, count - 400);
    const int far = count / 20 * 11;
    const QRect viewport(log.viewport()->mapToGlobal(QPoint(0, 0)), log.viewport()->size());
    volatile int sink = 0;
    std::vector<std::pair<std::string, double>> costs;
    // The first question after the log filled: whatever the log counts only when asked.
    const auto t0 = Clock::now();
    sink = sink + text->characterRect(near).x();
    costs.emplace_back("rect_first", ms(Clock::now() - t0) * 1000);
    const auto ask = [&](const char *name, const std::function<void(int)> &query) {
        costs.emplace_back(name, perCall(query));
    };
    ask("rect_shown", [&](int i) { sink = sink + text->characterRect(near + i * 7 % 400).x(); });
    ask("rect_far", [&](int i) { sink = sink + text->characterRect(far + i * 7 % 400).x(); });
    ask("point", [&](int i) {
        sink = sink
            + text->offsetAtPoint(viewport.topLeft()
                                  + QPoint(i * 13 % viewport.width(), i * 7 % viewport.height()));
    });
    int start = 0;
    int end = 0;
    ask("line_shown", [&](int i) {
        sink = sink
            + int(text->textAtOffset(near + i * 7 % 400, QAccessible::LineBoundary, &start, &end)
                      .size());
    });
    ask("line_far", [&](int i) {
        sink = sink
            + int(text->textAtOffset(far + i * 7 % 400, QAccessible::LineBoundary, &start, &end)
                      .size());
    });
    ask("word_far", [&](int i) {
        sink = sink
            + int(text->textAtOffset(far + i * 7 % 400, QAccessible::WordBoundary, &start, &end)
                      .size());
    });
    ask("attributes_far", [&](int i) {
        sink = sink + int(text->attributes(far + i * 7 % 400, &start, &end).size());
    });
    ask("count", [&](int) { sink = sink + text->characterCount(); });
    // At the end while entries arrive: one entry before each question, of its last character.
    costs.emplace_back(
        "rect_flood",
        perCall([&](int) { sink = sink + text->characterRect(text->characterCount() - 2).x(); },
                [&] {
                    log.appendLine(QByteArrayView(entry));
                    QApplication::processEvents();
                }));
    return costs;
}

}  // namespace

int runTextQueries()
{
    const QByteArray lines = floodLines(qint64(1) << 20);
    const QByteArray entry = floodLines(70).left(68);
    struct Size {
        const char *name;
        qint64 bytes;
    };
    const Size sizes[] = {{"1k", qint64(1) << 10},
                          {"1m", qint64(1) << 20},
                          {"100m", qint64(100) << 20},
                          {"1g", qint64(1) << 30}};
    std::vector<std::pair<std::string, double>> baseline;
    for (const Size &size : sizes) {
        ShownLog log(449, 209);
        while (log.content().size() < size.bytes) {
            const qint64 left = size.bytes - log.content().size();
            log.appendLine(QByteArrayView(lines).first(std::min<qint64>(lines.size(), left)));
        }
        const auto costs = askLog(log, entry);
        if (baseline.empty())
            baseline = costs;
        for (size_t i = 0; i < costs.size(); ++i) {
            result((costs[i].first + "_us_" + size.name).c_str(), costs[i].second);
            if (&size != &sizes[0])
                result((costs[i].first + "_ratio_" + size.name).c_str(),
                       costs[i].second / baseline[i].second);
        }
    }
    return 0;
}
