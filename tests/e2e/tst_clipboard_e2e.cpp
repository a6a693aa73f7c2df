// SPDX-License-Identifier: MIT
// Copy and paste of texts larger than the memory the program may use, through the real X
// clipboard: the real program under Xvfb, driven with xdotool, the clipboard read and filled by
// xclip. memcg.sh makes a memory cgroup with no swap and this test puts the program alone in it
// (Xvfb, xclip and the test stay outside), with a limit for each test smaller than the text: a
// log or a paste that the program held as text would get it killed there. The window's clock
// is watched from outside meanwhile: a second it never showed is a loop held that long.
#include "support/child.h"
#include "support/peer.h"
#include "support/streams.h"
#include "support/xsession.h"

#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString kProgram = QStringLiteral(CHATCLIENT);

// The cgroup memcg.sh made, with its limit set to `bytes` (cgroup v2 or v1), or false.
bool limitGroup(qint64 bytes)
{
    const QString group = qEnvironmentVariable("CHATCLIENT_MEMCG");
    const auto write = [&](const char *file, qint64 value) {
        QFile f(group + u'/' + QLatin1String(file));
        return f.open(QIODevice::WriteOnly) && f.write(QByteArray::number(value)) > 0;
    };
    if (QFile::exists(group + u"/memory.max"_s))
        return write("memory.max", bytes);
    // v1: memory and swap together are never less than memory alone, whichever way it moves.
    const bool swap = QFile::exists(group + u"/memory.memsw.limit_in_bytes"_s);
    bool ok = write("memory.limit_in_bytes", bytes);
    if (swap)
        write("memory.memsw.limit_in_bytes", bytes);
    return write("memory.limit_in_bytes", bytes) || ok;
}

// The window's clock as a program outside it sees it: the status bar's first panel, read from
// the X server every 200 ms while the watch lasts. The clock ticks each second; a reading seen
// for two seconds or more (a tick's second never shown) is the event loop held that long.
class ClockWatch {
public:
    ClockWatch(const QString &display, const QString &window)
        : m_thread([this, d = display.toLocal8Bit(), w = window.toULong()] { watch(d, w); })
    {}
    ~ClockWatch() { stop(); }
    // Ends the watch once the clock has ticked twice more: what was watched is then between
    // ticks that were seen.
    void stop()
    {
        const int after = m_readings + 2;
        QDeadlineTimer deadline(10000);
        while (m_readings < after && !deadline.hasExpired() && !m_failed)
            QThread::msleep(50);
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The longest span over which one reading was seen, in ms, and how many readings there were.
    qint64 longestMs() const { return m_longest; }
    int readings() const { return m_readings; }
    bool watched() const { return m_readings >= 3; }

private:
    void watch(const QByteArray &display, unsigned long window)
    {
        Display *x = XOpenDisplay(display.constData());
        if (!x) {
            m_failed = true;
            return;
        }
        // An X error (the window gone with the program) fails a reading, not the test.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        XWindowAttributes attributes {};
        XGetWindowAttributes(x, window, &attributes);
        // The clock's panel: the left of the status bar, the window's bottom 20 pixels.
        const int w = std::min(70, attributes.width);
        const int h = std::min(16, attributes.height);
        QByteArray last;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point seen;
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            XImage *image = XGetImage(x, window, 2, attributes.height - h - 2, unsigned(w),
                                      unsigned(h), AllPlanes, ZPixmap);
            if (image) {
                const QByteArray pixels(image->data, image->bytes_per_line * image->height);
                XDestroyImage(image);
                ++m_samples;
                if (pixels != last) {
                    last = pixels;
                    since = now;
                    ++m_readings;
                }
                seen = now;
                m_longest = std::max<qint64>(
                    m_longest,
                    std::chrono::duration_cast<std::chrono::milliseconds>(seen - since).count());
            }
            std::this_thread::sleep_until(now + std::chrono::milliseconds(200));
        }
        XCloseDisplay(x);
    }

    std::atomic<bool> m_stop {false};
    std::atomic<qint64> m_longest {0};
    std::atomic<int> m_readings {0};
    std::atomic<int> m_samples {0};
    std::atomic<bool> m_failed {false};
    std::thread m_thread;
};

// The program on a private X server, connected to a server of the test's own, alone in the
// memory cgroup memcg.sh made.
struct Running {
    Running()
    {
        const QByteArray procs = qgetenv("CHATCLIENT_MEMCG") + "/cgroup.procs";
        process.setChildProcessModifier([procs] {
            // Between fork and exec: the program, and nothing the test starts, goes in the group.
            const int fd = ::open(procs.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::write(fd, "0", 1) != 1)
                ::_exit(125);
            ::close(fd);
        });
        process.setProcessEnvironment(x.environment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(kProgram, {});
        process.waitForStarted();
    }
    // What the kernel says of the program's memory: VmHWM and RssAnon, in kB, as one line.
    QByteArray memory() const
    {
        QFile status(u"/proc/%1/status"_s.arg(process.processId()));
        QByteArray out;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmHWM") || line.startsWith("RssAnon"))
                    out += line.simplified() + ' ';
            }
        }
        return out;
    }
    bool start(const QString &host)
    {
        window = x.waitForWindow(u"CLIENT"_s);
        if (window.isEmpty())
            return false;
        focus();
        // Focus starts in the log; the tab order is log, input box, send button, address box.
        keys({u"Tab"_s, u"Tab"_s, u"Tab"_s, u"ctrl+a"_s});
        x.xdotool({u"type"_s, u"--delay"_s, u"20"_s, host});
        keys({u"alt+l"_s, u"c"_s});
        return true;
    }
    // Gives the window the keyboard; without a window manager nothing does when a box closes.
    void focus() const { x.xdotool({u"windowfocus"_s, u"--sync"_s, window}); }
    // Closes the error box, which must have appeared, and gives the window the keyboard once
    // the box is gone: keys sent to the window while the box is still up (Qt not yet at its
    // Return, on a loaded machine) are refused by the box's modality and lost.
    bool closeBox() const
    {
        const QString title = u"^Chatclient$"_s;
        const QString box = x.waitForWindow(u"Chatclient"_s, 60000);
        if (box.isEmpty())
            return false;
        x.xdotool({u"windowfocus"_s, u"--sync"_s, box});
        keys({u"Return"_s});
        QDeadlineTimer deadline(60000);
        while (!x.xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, title}).isEmpty()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        focus();
        return true;
    }
    void keys(const QStringList &keys) const
    {
        x.xdotool(QStringList {u"key"_s, u"--delay"_s, u"30"_s} + keys);
    }
    // What a program that asks for `selection` gets, as UTF-8, byte for byte; nothing when the
    // owner gives no text.
    QByteArray read(const QString &selection) const
    {
        QProcess xclip;
        xclip.setProcessEnvironment(x.environment());
        xclip.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, selection});
        xclip.waitForFinished(60000);
        return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray();
    }
    bool alive() const { return process.state() == QProcess::Running; }

    XSession x;
    ChildProcess process;
    QString window;
};

// The window that owns the clipboard on `display`: None when no program does, or when the
// server cannot be reached.
Window clipboardOwner(const QString &display)
{
    Display *x = XOpenDisplay(display.toLocal8Bit().constData());
    if (!x)
        return None;
    const Window owner = XGetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False));
    XCloseDisplay(x);
    return owner;
}

// Types `text` into the focused control, as the keyboard would.
void x11Type(const Running &app, const char *text)
{
    app.x.xdotool({u"type"_s, u"--delay"_s, u"20"_s, QString::fromLatin1(text)});
}

// Lines of chat, numbered from `first`, at least `bytes` of them in all, each ending in LF.
QByteArray chatLines(qint64 first, qint64 bytes)
{
    QByteArray out;
    out.reserve(bytes + 64);
    for (qint64 i = first; out.size() < bytes; ++i)
        out += "line " + QByteArray::number(i) + " of the chat, caf\xc3\xa9 \xe2\x80\xa9 ok\n";
    return out;
}

// The text without its line breaks: the log adds one between entries that the server's reads
// cut where they fell, and changes nothing else of text sent with LF breaks.
QByteArray withoutBreaks(QByteArray text)
{
    return text.replace('\n', QByteArray());
}

}  // namespace

class tst_ClipboardE2E : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void copiesALogLargerThanMemory();
    void pastesMoreThanTheBoxHoldsAndSendsItWhole();
    void pastesEveryWayThroughItsOwnReading_data();
    void pastesEveryWayThroughItsOwnReading();
    void aPasteCutShortGoesNowhere_data();
    void aPasteCutShortGoesNowhere();

private:
    // Fails the test when the watch saw a reading for two seconds or more.
    static void checkLive(const ClockWatch &clock, const char *during);
};

void tst_ClipboardE2E::checkLive(const ClockWatch &clock, const char *during)
{
    QVERIFY2(clock.watched(), "the clock could not be read");
    qInfo("clock during %s: %d readings, the longest seen for %lld ms", during, clock.readings(),
          qlonglong(clock.longestMs()));
    QVERIFY2(clock.longestMs() < 2000,
             qPrintable(QStringLiteral("the clock showed one time for %1 ms during %2: a second "
                                       "it never showed")
                            .arg(clock.longestMs())
                            .arg(QLatin1String(during))));
}

void tst_ClipboardE2E::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CHATCLIENT_MEMCG"))
        QSKIP("run through memcg.sh, which puts the test in a memory cgroup");
    for (const char *tool : {"Xvfb", "xdotool", "xclip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
}

// Select All and Copy of a log of 48 MiB (CHATCLIENT_COPY_MIB) give its bytes, on the clipboard
// and as the primary selection, the clock ticking while xclip reads them; a log larger than the
// group's memory (1 GiB) is selected whole (the primary selection then offers no text) and its
// copy refused with a box, the program alive and the clipboard as it was; Shift and the arrows
// set the primary selection.
void tst_ClipboardE2E::copiesALogLargerThanMemory()
{
    QVERIFY2(limitGroup(qint64(1) << 30), "cannot set the cgroup's limit");
    const qint64 flood = qint64(1280) << 20;
    const QByteArray small = chatLines(0, sizeFromEnvironment("CHATCLIENT_COPY_MIB", 48, 1 << 20));
    const QByteArray last = "the last line\n";
    std::atomic<bool> more {false};
    std::atomic<bool> sent {false};
    ThreadedServer server("127.0.0.12", 4500);
    QVERIFY2(server.listening(), server.error());
    server.serveOne([&](int fd) {
        bool ok = sendAll(fd, small.constData(), size_t(small.size()));
        while (ok && !more)
            ::usleep(10000);
        const QByteArray block = chatLines(1 << 20, 1 << 20);
        for (qint64 n = 0; ok && n < flood; n += block.size())
            ok = sendAll(fd, block.constData(), size_t(block.size()));
        ok = ok && sendAll(fd, last.constData(), size_t(last.size()));
        sent = ok;
        char c;
        ::recv(fd, &c, 1, 0);  // until the program goes
        ::close(fd);
    });
    // However the test ends, the server's thread goes on to the flood and ends with the program.
    const std::shared_ptr<void> release(nullptr, [&](void *) { more = true; });
    Running app;
    QVERIFY(app.start(u"127.0.0.12"_s));
    app.keys({u"Tab"_s});  // from the address box round to the log

    // Select All and Copy give every byte of the small text, once the log holds it all.
    const QByteArray text = withoutBreaks(small);
    QByteArray shown;
    {
        ClockWatch clock(app.x.display(), app.window);
        QVERIFY(pumpUntil(
            [&] {
                app.keys({u"ctrl+a"_s, u"ctrl+c"_s});
                return withoutBreaks(shown = app.read(u"clipboard"_s)).size() >= text.size();
            },
            60000));
        QVERIFY(withoutBreaks(shown) == text);
        QVERIFY(app.read(u"primary"_s) == shown);
        clock.stop();
        checkLive(clock, "the copy");
    }
    // Then far more than the group's memory, up to the last line.
    more = true;
    QByteArray tail;
    QVERIFY(pumpUntil(
        [&] {
            app.keys({u"ctrl+End"_s, u"shift+Up"_s, u"shift+Up"_s, u"shift+Up"_s, u"ctrl+c"_s});
            return (tail = app.read(u"clipboard"_s)).contains(last.trimmed());
        },
        300000));
    QVERIFY(sent);

    // Select All: the whole log is the primary selection, offered as no text. The keys reach
    // the program after xdotool has sent them: each selection is waited for, not read at once.
    app.keys({u"ctrl+a"_s});
    QTRY_COMPARE_WITH_TIMEOUT(app.read(u"primary"_s), QByteArray(), 20000);
    QVERIFY(app.alive());
    // Copy is refused with a box; the clipboard keeps what it had.
    app.keys({u"ctrl+c"_s});
    QVERIFY2(app.closeBox(), "no box says why");
    QVERIFY(app.alive());
    QCOMPARE(app.read(u"clipboard"_s), tail);
    // A selection made with Shift and the arrows is the primary selection too.
    app.keys(
        {u"ctrl+Home"_s, u"shift+Right"_s, u"shift+Right"_s, u"shift+Right"_s, u"shift+Right"_s});
    QTRY_COMPARE_WITH_TIMEOUT(app.read(u"primary"_s), QByteArray("line"), 20000);
    app.keys({u"alt+f"_s, u"x"_s});
    QVERIFY(app.process.waitForFinished(20000));
    QCOMPARE(app.process.exitCode(), 0);
    server.join();
}

// A paste of 96 MiB (CHATCLIENT_PASTE_MIB) in mixed line breaks, ending in one, at the end of
// the input box goes out whole at once, each break as CR LF, from a program whose cgroup holds
// 64 MiB (CHATCLIENT_PASTE_LIMIT_MIB), the clock ticking all the while; one of 2 MiB with no
// final break is refused with a box, the box left empty. The sanitizer build pastes less in a
// larger group: its own bookkeeping alone takes more.
void tst_ClipboardE2E::pastesMoreThanTheBoxHoldsAndSendsItWhole()
{
    QVERIFY2(limitGroup(sizeFromEnvironment("CHATCLIENT_PASTE_LIMIT_MIB", 64, 1 << 20)),
             "cannot set the cgroup's limit");
    // Line breaks of every kind: LF, CR LF, a lone CR; U+2029 and é go as themselves.
    QTemporaryFile pasted;
    QVERIFY(pasted.open());
    QByteArray expected;
    {
        const QByteArray lines
            = chatLines(0, sizeFromEnvironment("CHATCLIENT_PASTE_MIB", 96, 1 << 20));
        expected.reserve(lines.size() + lines.count('\n'));
        QByteArray original;
        original.reserve(lines.size() + lines.count('\n'));
        int kind = 0;
        for (const char c : lines) {
            if (c != '\n') {
                original += c;
                expected += c;
                continue;
            }
            original += kind == 0 ? "\n" : kind == 1 ? "\r\n" : "\r";
            expected += "\r\n";
            kind = (kind + 1) % 3;
        }
        QCOMPARE(pasted.write(original), original.size());
        pasted.flush();
    }
    std::atomic<qint64> matched {0};
    std::atomic<qint64> firstDifference {-1};
    ThreadedServer server("127.0.0.13", 4500);
    QVERIFY2(server.listening(), server.error());
    server.serveOne([&](int fd) {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            const qint64 at = matched;
            if (firstDifference < 0
                && (at + n > expected.size()
                    || std::memcmp(expected.constData() + at, buffer, size_t(n)) != 0))
                firstDifference = at;
            matched = at + n;
        }
        ::close(fd);
    });
    Running app;
    QVERIFY(app.start(u"127.0.0.13"_s));
    app.keys({u"Tab"_s, u"Tab"_s});  // to the log, then the input box

    // xclip serves the clipboard until another program takes it.
    const auto offer = [&](const QString &file) {
        QProcess xclip;
        xclip.setProcessEnvironment(app.x.environment());
        xclip.start(u"xclip"_s, {u"-i"_s, u"-selection"_s, u"clipboard"_s, file});
        return xclip.waitForFinished(60000) && xclip.exitCode() == 0;
    };
    QVERIFY(offer(pasted.fileName()));
    ClockWatch clock(app.x.display(), app.window);
    QElapsedTimer took;
    took.start();
    app.keys({u"ctrl+v"_s});
    QVERIFY(pumpUntil([&] { return matched >= expected.size() || !app.alive(); }, 300000));
    QVERIFY2(app.alive(), "the program was killed");
    qInfo("%lld bytes pasted reached the server %lld ms after Ctrl+V; %s",
          qlonglong(expected.size()), qlonglong(took.elapsed()), app.memory().constData());
    QCOMPARE(firstDifference.load(), qint64(-1));

    // Too much to keep in the box: refused, and the box stays empty (a later Enter sends
    // nothing but CR LF).
    QTemporaryFile large;
    QVERIFY(large.open());
    QVERIFY(large.write(QByteArray(2 << 20, 'x')) == 2 << 20);
    large.flush();
    QVERIFY(offer(large.fileName()));
    app.keys({u"ctrl+v"_s});
    QVERIFY2(app.closeBox(), "no box says why");
    app.keys({u"Return"_s});  // Enter in the empty box
    QVERIFY(pumpUntil([&] { return matched >= expected.size() + 2; }, 10000));
    QCOMPARE(matched.load(), expected.size() + 2);
    QCOMPARE(firstDifference.load(), expected.size());  // the CR LF, past what was expected
    QVERIFY(app.alive());
    clock.stop();
    checkLive(clock, "the paste");
    app.keys({u"alt+f"_s, u"x"_s});
    QVERIFY(app.process.waitForFinished(20000));
    QCOMPARE(app.process.exitCode(), 0);
    server.join();
}

// Every way the input box pastes reads the selection itself, a piece at a time: Shift+Insert and
// the context menu's Paste (the clipboard), the middle button (the primary selection), and from
// an owner that offers only STRING, Latin-1, the last target asked for. A paste
// of 24 MiB (a quarter of CHATCLIENT_PASTE_MIB) ending in a line break goes out whole from a
// program whose cgroup holds 64 MiB, which Qt's own reading of it, some 160 MB, would not fit in.
void tst_ClipboardE2E::pastesEveryWayThroughItsOwnReading_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QStringList>("keys");  // none: the middle button over the input box
    QTest::addColumn<QString>("target");  // the one the owner offers
    const QString utf8 = u"UTF8_STRING"_s;
    QTest::newRow("Shift+Insert") << u"clipboard"_s << QStringList {u"shift+Insert"_s} << utf8;
    QTest::newRow("the context menu") << u"clipboard"_s << QStringList {u"Menu"_s, u"p"_s} << utf8;
    QTest::newRow("the middle button") << u"primary"_s << QStringList() << utf8;
    // The owner's text taken as Latin-1, as Qt's clipboard takes STRING.
    QTest::newRow("Ctrl+V, only STRING offered")
        << u"clipboard"_s << QStringList {u"ctrl+v"_s} << u"STRING"_s;
}

void tst_ClipboardE2E::pastesEveryWayThroughItsOwnReading()
{
    QFETCH(QString, selection);
    QFETCH(QStringList, keys);
    QFETCH(QString, target);
    QVERIFY2(limitGroup(sizeFromEnvironment("CHATCLIENT_PASTE_LIMIT_MIB", 64, 1 << 20)),
             "cannot set the cgroup's limit");
    QTemporaryFile pasted;
    QVERIFY(pasted.open());
    const QByteArray lines
        = chatLines(0, sizeFromEnvironment("CHATCLIENT_PASTE_MIB", 96, 1 << 20) / 4);
    QVERIFY(pasted.write(lines) == lines.size());
    pasted.flush();
    QByteArray expected = target == u"STRING"_s ? QString::fromLatin1(lines).toUtf8() : lines;
    expected.replace("\n", "\r\n");
    std::atomic<qint64> matched {0};
    std::atomic<bool> differs {false};
    ThreadedServer server("127.0.0.15", 4500);
    QVERIFY2(server.listening(), server.error());
    server.serveOne([&](int fd) {
        char buffer[1 << 16];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            const qint64 at = matched;
            if (at + n > expected.size()
                || std::memcmp(expected.constData() + at, buffer, size_t(n)) != 0)
                differs = true;
            matched = at + n;
        }
        ::close(fd);
    });
    Running app;
    QVERIFY(app.start(u"127.0.0.15"_s));
    app.keys({u"Tab"_s, u"Tab"_s});
    QProcess xclip;
    xclip.setProcessEnvironment(app.x.environment());
    xclip.start(u"xclip"_s,
                {u"-i"_s, u"-selection"_s, selection, u"-t"_s, target, pasted.fileName()});
    QVERIFY(xclip.waitForFinished(60000) && xclip.exitCode() == 0);
    if (keys.isEmpty()) {
        // The input box lies at (96, 296) in the client area, below the menu bar.
        app.x.xdotool(
            {u"mousemove"_s, u"--window"_s, app.window, u"300"_s, u"328"_s, u"click"_s, u"2"_s});
    } else {
        app.keys(keys);
    }
    QVERIFY(pumpUntil([&] { return matched >= expected.size() || !app.alive(); }, 120000));
    QVERIFY2(app.alive(), "the program was killed");
    QCOMPARE(matched.load(), expected.size());
    QVERIFY(!differs);
    app.keys({u"alt+f"_s, u"x"_s});
    QVERIFY(app.process.waitForFinished(20000));
    QCOMPARE(app.process.exitCode(), 0);
    server.join();
}

// A paste whose owner stops answering, or dies, in the middle of sending it (xclip stopped or
// killed once it has sent 4 MiB of 32), or that Esc stops (the owner stopped meanwhile, then
// let go on): the window takes typing meanwhile,
// and its clock ticks;
// the paste goes nowhere, with one box (none for Esc) once the owner has been silent for five
// seconds; what was typed stays in the box and is all that Enter sends.
void tst_ClipboardE2E::aPasteCutShortGoesNowhere_data()
{
    QTest::addColumn<int>("signal");  // sent to the owner
    QTest::addColumn<bool>("esc");  // Esc in the box, while the owner is stopped
    QTest::newRow("the owner stops") << int(SIGSTOP) << false;
    QTest::newRow("the owner dies") << int(SIGKILL) << false;
    QTest::newRow("Esc stops it") << int(SIGSTOP) << true;
}

void tst_ClipboardE2E::aPasteCutShortGoesNowhere()
{
    QFETCH(int, signal);
    QFETCH(bool, esc);
    QVERIFY2(limitGroup(sizeFromEnvironment("CHATCLIENT_PASTE_LIMIT_MIB", 64, 1 << 20)),
             "cannot set the cgroup's limit");
    QTemporaryFile pasted;
    QVERIFY(pasted.open());
    QVERIFY(pasted.write(chatLines(0, 32 << 20)) > 0);
    pasted.flush();
    QByteArray received;
    std::mutex lock;
    ThreadedServer server("127.0.0.14", 4500);
    QVERIFY2(server.listening(), server.error());
    server.serveOne([&](int fd) {
        char buffer[1 << 16];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            const std::lock_guard guard(lock);
            received.append(buffer, n);
        }
        ::close(fd);
    });
    Running app;
    QVERIFY(app.start(u"127.0.0.14"_s));
    app.keys({u"Tab"_s, u"Tab"_s});

    // xclip in the foreground: the process that serves the clipboard is the one started.
    const Window before = clipboardOwner(app.x.display());
    ChildProcess owner;
    owner.setProcessEnvironment(app.x.environment());
    owner.start(u"xclip"_s,
                {u"-quiet"_s, u"-i"_s, u"-selection"_s, u"clipboard"_s, pasted.fileName()});
    QVERIFY(owner.waitForStarted());
    const auto written = [&] {
        QFile io(u"/proc/%1/io"_s.arg(owner.processId()));
        if (!io.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : io.readAll().split('\n')) {
            if (line.startsWith("wchar: "))
                return line.sliced(7).toLongLong();
        }
        return qint64(-1);
    };
    // NOTE: in the foreground xclip says nothing when it owns the clipboard; the server does.
    QVERIFY2(pumpUntil(
                 [&] {
                     const Window now = clipboardOwner(app.x.display());
                     return now != None && now != before;
                 },
                 60000),
             "xclip did not take the clipboard");
    const qint64 sentBefore = written();
    QVERIFY(sentBefore >= 0);
    ClockWatch clock(app.x.display(), app.window);
    app.keys({u"ctrl+v"_s});
    QVERIFY2(pumpUntil([&] { return written() > sentBefore + (4 << 20); }, 60000),
             "the paste did not start");
    // A dead owner is seen at once, and its box would take keys typed after the kill: they are
    // typed before it, so that the X server has them queued for the window ahead of the news.
    // A stopped owner is silent for five seconds before its box: the window takes typing then.
    if (signal == SIGKILL)
        x11Type(app, "abc");
    ::kill(pid_t(owner.processId()), signal);
    if (signal != SIGKILL)
        x11Type(app, "abc");
    if (esc) {
        app.keys({u"Escape"_s});
        // The owner goes on once the paste is stopped: what it sends then goes nowhere.
        ::kill(pid_t(owner.processId()), SIGCONT);
    } else {
        QVERIFY2(app.closeBox(), "no box says why");
    }
    QVERIFY(app.alive());
    clock.stop();
    checkLive(clock, "the paste cut short");
    app.keys({u"Return"_s});
    QVERIFY(pumpUntil(
        [&] {
            const std::lock_guard guard(lock);
            return received.size() >= 5;
        },
        20000));
    QTest::qWait(500);  // NOTE: nothing more may come; there is no event to wait for
    {
        const std::lock_guard guard(lock);
        QCOMPARE(received, QByteArray("abc\r\n"));
    }
    if (signal == SIGSTOP)
        ::kill(pid_t(owner.processId()), SIGCONT);
    app.keys({u"alt+f"_s, u"x"_s});
    QVERIFY(app.process.waitForFinished(20000));
    QCOMPARE(app.process.exitCode(), 0);
    server.join();
}

QTEST_GUILESS_MAIN(tst_ClipboardE2E)
#include "tst_clipboard_e2e.moc"
