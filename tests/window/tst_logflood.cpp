// SPDX-License-Identifier: MIT
#include "chat/textdecoder.h"
#include "support/logrule.h"
#include "support/peer.h"
#include "support/streams.h"
#include "support/testwindow.h"

#include <QTest>

#include <sys/socket.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <thread>

// Every chunk the program receives, seen where it comes in: this executable's recv() stands in
// front of the C library's and records what each read returned on the GUI thread.
namespace {
std::mutex g_chunksLock;
QList<QByteArray> g_chunks;
std::thread::id g_guiThread;
}  // namespace

extern "C" ssize_t recv(int fd, void *buffer, size_t length, int flags)
{
    using Recv = ssize_t (*)(int, void *, size_t, int);
    static const auto real = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
    const ssize_t n = real(fd, buffer, length, flags);
    if (n >= 0 && !(flags & MSG_PEEK) && std::this_thread::get_id() == g_guiThread) {
        std::lock_guard lock(g_chunksLock);
        g_chunks.append(QByteArray(static_cast<const char *>(buffer), n));
    }
    return n;
}

class LogFloodTest : public QObject {
    Q_OBJECT

private slots:
    void logHoldsEveryChunkOfAFlood();
};

// 64 MiB of 60-80-byte CR LF lines, sent as fast as the socket takes them while the window reads
// through its own socket: afterwards the log must read exactly as the append rule makes it from
// the chunks the program received, however the flood was cut into reads.
void LogFloodTest::logHoldsEveryChunkOfAFlood()
{
    g_guiThread = std::this_thread::get_id();
    const QByteArray flood = floodLines(64 << 20);

    Peer peer("127.0.0.1");
    QVERIFY2(peer.listening(), peer.error());
    TestWindow window;
    QVERIFY(window.connectTo(peer));
    TForm1 &form = *window;
    {
        std::lock_guard lock(g_chunksLock);
        g_chunks.clear();
    }

    std::atomic<bool> sent {false};
    std::thread sender([&] {
        peer.send(flood);
        peer.shutdownWrite();
        sent = true;
    });
    const bool finished = pumpUntil([&] { return sent && !form.client1->active(); }, 90'000);
    sender.join();
    QVERIFY(finished);

    QByteArrayList entries;
    qsizetype received = 0;
    chat::TextDecoder decoder;
    for (const QByteArray &chunk : std::as_const(g_chunks)) {
        received += chunk.size();
        entries.append(decoder.decode(chunk));
    }
    const QByteArray expected = expectedLog(entries);
    QCOMPARE(received, flood.size());
    QVERIFY2(g_chunks.size() > 1, "the flood came in one read");

    const QByteArray log = form.Memo1->text().toUtf8();
    QCOMPARE(log.size(), expected.size());
    const auto mismatch = std::mismatch(log.begin(), log.end(), expected.begin());
    QVERIFY2(mismatch.first == log.end(),
             qPrintable(QStringLiteral("differs at %1").arg(mismatch.first - log.begin())));
}

QTEST_MAIN(LogFloodTest)
#include "tst_logflood.moc"
