// SPDX-License-Identifier: MIT
// A paste from another program's X selection (xclip) into the real window on a private Xvfb,
// ending in a line break at the end of the input box, so that it goes out at once: from the
// paste command to the last byte at the server, the loop's longest pause meanwhile, and the
// process's peak memory (VmHWM, and the peak of RssAnon, its anonymous memory). For a baseline,
// Qt's own clipboard reads the same selection (QClipboard::text(), the loop held throughout).

#include "bench.h"

#include "support/child.h"
#include "support/loopwatch.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/testwindow.h"
#include "support/xsession.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryFile>
#include <QTimer>

#include <xcb/xcb.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// A file of chat lines, LF breaks, of `bytes` and a little more; the bytes the server gets
// from it (each break CR LF) in `sent`.
bool makePaste(QTemporaryFile &file, qint64 bytes, qint64 &sent)
{
    if (!file.open())
        return false;
    QByteArray block;
    qint64 lines = 0;
    for (int i = 0; block.size() < (8 << 20); ++i, ++lines)
        block += "line " + QByteArray::number(i) + " of the pasted text, caf\xc3\xa9\n";
    sent = 0;
    for (qint64 n = 0; n < bytes; n += block.size()) {
        if (file.write(block) != block.size())
            return false;
        sent += block.size() + lines;
    }
    return file.flush();
}

xcb_window_t clipboardOwner()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return XCB_WINDOW_NONE;
    xcb_intern_atom_reply_t *atom
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
    if (!atom)
        return XCB_WINDOW_NONE;
    xcb_get_selection_owner_reply_t *owner
        = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    const xcb_window_t window = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(atom);
    std::free(owner);
    return window;
}

// xclip in the foreground, serving `file` as the clipboard, once it owns it.
bool offer(ChildProcess &xclip, const QString &file)
{
    xclip.setProcessChannelMode(QProcess::ForwardedChannels);
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-quiet"), QStringLiteral("-i"), QStringLiteral("-selection"),
                 QStringLiteral("clipboard"), file});
    if (!xclip.waitForStarted())
        return false;
    QElapsedTimer waited;
    waited.start();
    while (clipboardOwner() == XCB_WINDOW_NONE && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return clipboardOwner() != XCB_WINDOW_NONE;
}

}  // namespace

int runPaste(qint64 mib, bool qtClipboard)
{
    QTemporaryFile file;
    qint64 sent = 0;
    if (!makePaste(file, mib << 20, sent))
        qFatal("the paste's file could not be written");
    const char *key = mib >= 1024 ? "gib1" : "mb100";
    ChildProcess xclip;
    if (!offer(xclip, file.fileName()))
        qFatal("xclip did not take the clipboard");
    // The peaks from here on: RssAnon sampled as the loop goes, VmHWM as the kernel keeps it.
    long peakAnon = statusKiB("RssAnon:");
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&] { peakAnon = std::max(peakAnon, statusKiB("RssAnon:")); });
    sampler.start(20);

    if (qtClipboard) {
        // Qt's own reading, as the box pasted before: the loop is held until it returns.
        const Clock::time_point start = Clock::now();
        const qsizetype size = QGuiApplication::clipboard()->text().size();
        const double took = ms(Clock::now() - start);
        if (size == 0)
            qFatal("Qt's clipboard gave no text");
        result((std::string(key) + "_qt_ms").c_str(), took);
        result((std::string(key) + "_qt_hwm_mib").c_str(), double(statusKiB("VmHWM:")) / 1024);
        return 0;
    }

    Peer peer(kHost);
    TestWindow window;
    if (!window.connectTo(peer))
        qFatal("the window did not connect to %s", kHost);
    TForm1 &form = *window;
    std::atomic<qint64> received {0};
    std::atomic<bool> whole {false};
    Clock::time_point last;
    std::thread reader([&] {
        static char buffer[1 << 20];
        for (ssize_t n; (n = ::recv(peer.clientFd(), buffer, sizeof buffer, 0)) > 0;) {
            if ((received += n) >= sent) {
                last = Clock::now();
                whole = true;
                break;
            }
        }
    });
    LoopWatch watch(10, [&] { return !whole; });
    form.Memo2->setFocus();
    const Clock::time_point start = Clock::now();
    form.Memo2->paste();
    QElapsedTimer waited;
    waited.start();
    while (!whole && waited.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ::shutdown(peer.clientFd(), SHUT_RDWR);
    reader.join();
    if (!whole)
        qFatal("the server had %lld of %lld bytes", qlonglong(received.load()), qlonglong(sent));
    peakAnon = std::max(peakAnon, statusKiB("RssAnon:"));
    result((std::string(key) + "_ms").c_str(), ms(last - start));
    result((std::string(key) + "_gap_ms").c_str(), watch.longestGapMs());
    result((std::string(key) + "_hwm_mib").c_str(), double(statusKiB("VmHWM:")) / 1024);
    result((std::string(key) + "_anon_mib").c_str(), double(peakAnon) / 1024);
    return 0;
}

int runPasteDriver(int runs)
{
    XSession x;
    if (!x.running())
        qFatal("Xvfb did not start");
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Each run in a process of its own, so that its peaks are its own; Qt's reading of 1 GiB
    // would take some 6.5 GiB, and is left out.
    const struct {
        const char *mib;
        const char *how;
        int times;
    } cases[] = {{"100", "window", runs}, {"1024", "window", runs}, {"100", "qt", runs}};
    for (const auto &c : cases) {
        for (int i = 0; i < c.times; ++i) {
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--run"), QStringLiteral("paste"),
                         QString::fromLatin1(c.mib), QString::fromLatin1(c.how)});
            if (!child.waitForFinished(900'000) || child.exitStatus() != QProcess::NormalExit
                || child.exitCode() != 0) {
                std::fprintf(stderr, "paste %s MiB (%s): the run failed\n", c.mib, c.how);
                return 1;
            }
            std::fputs(child.readAllStandardOutput().constData(), stdout);
            std::fflush(stdout);
        }
    }
    return 0;
}
