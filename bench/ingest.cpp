// SPDX-License-Identifier: MIT
// Ingest: 64 MiB of flood lines from a server thread into the real window, into a reader that
// discards what it reads on the same socket code, and into a read-only QPlainTextEdit fed as the
// chat feeds its log. Each reports the rate (timed from the server's side, until the client has
// read everything), the growth of peak resident memory per byte, and the longest gap of a 10 ms
// timer during the flood.

#include "bench.h"

#include "chat/textdecoder.h"
#include "platform/log/logmemo.h"
#include "platform/net/clientsocket.h"
#include "support/loopwatch.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/streams.h"
#include "support/testwindow.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr qint64 kFloodBytes = qint64(64) << 20;

// Forgets the peak resident size so far, so that VmHWM measures from here.
void resetPeakRss()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// Floods whoever connects and measures, from the server's side, the time until the client has
// read everything: it closes its end once it has seen the end of the stream.
struct FloodServer {
    ThreadedServer server {kHost};
    QByteArray data = floodLines(kFloodBytes);
    std::atomic<bool> flooding {false};
    Clock::duration elapsed {};

    FloodServer()
    {
        if (!server.listening())
            qFatal("cannot listen: %s", server.error());
    }
    void start()
    {
        server.serveOne([this](int fd) {
            flooding = true;
            const auto t0 = Clock::now();
            sendAll(fd, data.constData(), size_t(data.size()));
            ::shutdown(fd, SHUT_WR);
            char byte;
            while (::recv(fd, &byte, 1, 0) > 0) {}
            elapsed = Clock::now() - t0;
            flooding = false;
            ::close(fd);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
    }
};

// The log as a plain read-only QPlainTextEdit, fed as the chat feeds its log.
class PlainLog : public QPlainTextEdit {
public:
    PlainLog()
    {
        setReadOnly(true);
        setUndoRedoEnabled(false);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
    }
    void appendLine(QByteArrayView utf8)
    {
        QString entry = QString::fromUtf8(utf8);
        entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        entry.replace(u'\r', u'\n');
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        const bool atLineStart = document()->lastBlock().length() <= 1;
        cursor.insertText(atLineStart ? entry + u'\n' : u'\n' + entry);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
};

void reportFlood(const FloodServer &server, qint64 rssBefore, const LoopWatch &gaps)
{
    const double seconds = ms(server.elapsed) / 1000;
    result("mib_per_s", double(kFloodBytes) / (1 << 20) / seconds);
    result("rss_per_byte", double(statusKiB("VmHWM:") - rssBefore) * 1024 / double(kFloodBytes));
    result("longest_gap_ms", gaps.longestGapMs());
}

}  // namespace

int runIngestWindow()
{
    FloodServer server;
    TestWindow window;
    LoopWatch gaps(10, [&server] { return bool(server.flooding); });
    QApplication::processEvents();
    resetPeakRss();
    const qint64 before = residentKiB();
    server.start();
    window.startConnecting(QString::fromLatin1(kHost), server.server.port());
    QApplication::exec();
    reportFlood(server, before, gaps);
    if (window->Memo1->content().size() < kFloodBytes * 9 / 10)
        qFatal("the log holds only %lld bytes", window->Memo1->content().size());
    return 0;
}

namespace {

template <class Sink> int runIngestSocket(Sink sink)
{
    FloodServer server;
    platform::TClientSocket client;
    chat::TextDecoder decoder;
    client.setPort(server.server.port());
    client.setAddress(QString::fromLatin1(kHost));
    client.OnRead.bind([&](QObject *, platform::TCustomWinSocket &socket) {
        sink(decoder, socket.receiveText());
    });
    LoopWatch gaps(10, [&server] { return bool(server.flooding); });
    QApplication::processEvents();
    resetPeakRss();
    const qint64 before = residentKiB();
    server.start();
    client.setActive(true);
    QApplication::exec();
    reportFlood(server, before, gaps);
    return 0;
}

}  // namespace

int runIngestDiscard()
{
    return runIngestSocket([](chat::TextDecoder &, const QByteArray &) {});
}

int runIngestPlain()
{
    PlainLog log;
    log.resize(449, 209);
    log.show();
    return runIngestSocket([&log](chat::TextDecoder &decoder, const QByteArray &bytes) {
        log.appendLine(QByteArrayView(decoder.decode(bytes)));
    });
}
