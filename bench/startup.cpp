// SPDX-License-Identifier: MIT
// Start-up, idle memory and idle CPU of the real executable on a private Xvfb. The first frame
// is the first drawing the X server sees in any window the program creates (the DAMAGE
// extension reports it), timed from just before exec.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// The real executable always connects to port 4500; it listens on an address of its own.
constexpr char kServerHost[] = "127.0.0.171";

void result(const char *key, double value)
{
    std::printf("%s=%.6g\n", key, value);
    std::fflush(stdout);
}

// CPU time of every thread of `pid`, in nanoseconds.
qint64 cpuNs(pid_t pid)
{
    qint64 total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + u'/' + task + QStringLiteral("/schedstat"));
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

double rssMiB(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

// Starts Xvfb on a free display; returns its pid and sets `display` (":N").
pid_t startXvfb(QByteArray &display)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const QByteArray fd = QByteArray::number(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[32] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    if (n <= 0)
        return -1;
    display = ':' + QByteArray(buffer, n).trimmed();
    return pid;
}

int listenOn4500()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(4500);
    ::inet_pton(AF_INET, kServerHost, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readable(int fd, int timeoutMs)
{
    pollfd p {fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

void xdotool(const QByteArray &display, const QStringList &arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), arguments);
    p.waitForFinished(10000);
}

// One start of the program: the time to its first frame, then its idle figures.
bool measureOnce(xcb_connection_t *x, const xcb_query_extension_reply_t *damage,
                 const QByteArray &display, const QString &program, int server)
{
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
    result("idle_rss_mib", rssMiB(pid));

    // Connect: the address into the address box, then Client > Connect to Server.
    const QString window = [&] {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^CLIENT$")});
        p.waitForFinished(10000);
        return QString::fromLatin1(p.readAllStandardOutput()).split(u'\n').value(0).trimmed();
    }();
    xdotool(display,
            {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("332"),
             QStringLiteral("66"), QStringLiteral("click"), QStringLiteral("1")});
    xdotool(display, {QStringLiteral("key"), QStringLiteral("ctrl+a")});
    xdotool(display, {QStringLiteral("type"), QString::fromLatin1(kServerHost)});
    xdotool(display, {QStringLiteral("key"), QStringLiteral("alt+l"), QStringLiteral("c")});
    int connection = -1;
    if (readable(server, 5000))
        connection = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
        xdotool(display, {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
        QThread::msleep(1000);
        const qint64 before = cpuNs(pid);
        QThread::msleep(10000);
        result("idle_cpu_ms", double(cpuNs(pid) - before) / 1e6);
        ::close(connection);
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
    QByteArray display;
    const pid_t xvfb = startXvfb(display);
    if (xvfb < 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    xcb_connection_t *x = xcb_connect(display.constData(), nullptr);
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(x, &xcb_damage_id);
    const int server = listenOn4500();
    int failures = 0;
    if (!damage || !damage->present || server < 0) {
        std::fprintf(stderr, "no DAMAGE extension, or %s:4500 is taken\n", kServerHost);
        failures = runs;
    } else {
        xcb_damage_query_version_reply(x, xcb_damage_query_version(x, 1, 1), nullptr);
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x);
        for (int i = 0; i < runs; ++i)
            failures += measureOnce(x, damage, display, program, server) ? 0 : 1;
    }
    if (server >= 0)
        ::close(server);
    xcb_disconnect(x);
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return failures == 0 ? 0 : 1;
}
