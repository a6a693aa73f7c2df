// SPDX-License-Identifier: MIT
// Start-up, idle memory and idle CPU of the real executable on a private Xvfb. The first frame
// is the first drawing the X server sees in any window the program creates (the DAMAGE
// extension reports it), timed from just before exec.

#include "bench.h"

#include "support/peer.h"
#include "support/process.h"
#include "support/xsession.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// The real executable always connects to port 4500; it listens on an address of its own.
constexpr char kServerHost[] = "127.0.0.171";

bool readable(int fd, int timeoutMs)
{
    pollfd p {fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// One start of the program: the time to its first frame, then its idle figures.
bool measureOnce(xcb_connection_t *x, const xcb_query_extension_reply_t *damage,
                 const XSession &session, const QString &program, Peer &server)
{
    const QByteArray display = session.display().toLatin1();
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.constData(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        const QByteArray path = program.toLocal8Bit();
        ::execl(path.constData(), path.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }

    double firstFrame = -1;
    const int xfd = xcb_get_file_descriptor(x);
    while (firstFrame < 0) {
        xcb_generic_event_t *event = xcb_poll_for_event(x);
        if (!event) {
            if (!readable(xfd, 10000))
                break;
            continue;
        }
        const int type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
            xcb_damage_create(x, xcb_generate_id(x), created->window,
                              XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            xcb_flush(x);
        } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY) {
            firstFrame = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
        std::free(event);
    }
    result("first_frame_ms", firstFrame);

    QThread::msleep(1000);
    result("idle_rss_mib", double(residentKiB(pid)) / 1024);

    // Connect: the address into the address box, then Client > Connect to Server.
    const QString window = session.waitForWindow(QStringLiteral("CLIENT"));
    session.xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                     QStringLiteral("332"), QStringLiteral("66"), QStringLiteral("click"),
                     QStringLiteral("1")});
    session.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    session.xdotool({QStringLiteral("type"), QString::fromLatin1(kServerHost)});
    session.xdotool({QStringLiteral("key"), QStringLiteral("alt+l"), QStringLiteral("c")});
    if (server.accept()) {
        session.xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
        QThread::msleep(1000);
        const double before = cpuMilliseconds(pid);
        QThread::msleep(10000);
        result("idle_cpu_ms", cpuMilliseconds(pid) - before);
        server.close();
    } else {
        std::fprintf(stderr, "the program did not connect\n");
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return firstFrame >= 0;
}

}  // namespace

int runStartup(const QString &program, int runs)
{
    const XSession session;
    if (!session.running()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    xcb_connection_t *x = xcb_connect(session.display().toLatin1().constData(), nullptr);
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(x, &xcb_damage_id);
    Peer server(kServerHost, 4500);
    int failures = 0;
    if (!damage || !damage->present) {
        std::fprintf(stderr, "no DAMAGE extension\n");
        failures = runs;
    } else if (!server.listening()) {
        std::fprintf(stderr, "cannot listen: %s\n", server.error());
        failures = runs;
    } else {
        xcb_damage_query_version_reply(x, xcb_damage_query_version(x, 1, 1), nullptr);
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x);
        for (int i = 0; i < runs; ++i)
            failures += measureOnce(x, damage, session, program, server) ? 0 : 1;
    }
    xcb_disconnect(x);
    return failures == 0 ? 0 : 1;
}
