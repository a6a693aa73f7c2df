// SPDX-License-Identifier: MIT
#include "chat/textdecoder.h"
#include "peer.h"
#include "window/client1.h"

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
    QByteArray flood;
    flood.reserve(64 << 20);
    for (int i = 0; flood.size() < (64 << 20) - 100; ++i) {
        QByteArray line = "line " + QByteArray::number(i) + ' ';
        const int length = 58 + i % 21;  // 60 to 80 bytes with CR LF
        while (line.size() < length)
            line += char('a' + line.size() % 26);
        flood += line + "\r\n";
    }

    Peer peer("127.0.0.1");
    QVERIFY(peer.listening());
    TForm1 form;
    form.client1->setPort(peer.port());
    form.Edit1->setText(QStringLiteral("127.0.0.1"));
    form.show();
    form.ConnecttoServer1Click(&form);
    QVERIFY(peer.accept());
    QTRY_VERIFY(form.client1->active());
    {
        std::lock_guard lock(g_chunksLock);
        g_chunks.clear();
    }

    std::atomic<bool> sent {false};
    std::thread sender([&] {
        peer.send(flood);
        ::shutdown(peer.clientFd(), SHUT_WR);
        sent = true;
    });
    const bool finished = pumpUntil([&] { return sent && !form.client1->active(); }, 90'000);
    sender.join();
    QVERIFY(finished);

    QString expected;
    qsizetype received = 0;
    chat::TextDecoder decoder;
    for (const QByteArray &chunk : std::as_const(g_chunks)) {
        received += chunk.size();
        QString entry = QString::fromUtf8(decoder.decode(chunk));
        entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        entry.replace(u'\r', u'\n');
        const bool lineStart = expected.isEmpty() || expected.endsWith(u'\n');
        expected += lineStart ? entry + u'\n' : u'\n' + entry;
    }
    expected.replace(u'\n', QStringLiteral("\r\n"));
    QCOMPARE(received, flood.size());
    QVERIFY2(g_chunks.size() > 1, "the flood came in one read");

    const QString log = form.Memo1->text();
    QCOMPARE(log.size(), expected.size());
    const auto mismatch = std::mismatch(log.begin(), log.end(), expected.begin());
    QVERIFY2(mismatch.first == log.end(),
             qPrintable(QStringLiteral("differs at %1").arg(mismatch.first - log.begin())));
}

QTEST_MAIN(LogFloodTest)
#include "tst_logflood.moc"
