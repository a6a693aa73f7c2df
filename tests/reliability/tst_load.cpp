// SPDX-License-Identifier: MIT
// Load and backpressure: far more data than the socket buffers hold, in each direction. Nothing
// may be lost, doubled or reordered, and the event loop must keep turning meanwhile.

#include "platform/timer.h"
#include "support/chatrig.h"
#include "support/errors.h"
#include "support/loopwatch.h"
#include "support/peer.h"
#include "support/streams.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

// How long the loop pauses depends on the machine and its load, so the tests below show the
// longest pause and judge only that the loop went on turning. A sanitizer build, five times
// slower, floods less.
#ifdef __SANITIZE_ADDRESS__
constexpr qsizetype kFloodMegabytes = 256;
#else
constexpr qsizetype kFloodMegabytes = 1024;
#endif

}  // namespace

class tst_Load : public QObject {
    Q_OBJECT

private slots:
    void sendsEverythingToServerThatStallsThenReads();
    void floodFromServerArrivesWholeInLog();
};

void tst_Load::sendsEverythingToServerThatStallsThenReads()
{
    // A paste of 50 MB, then the send button, to a server that reads nothing for a while.
    const qsizetype size = sizeFromEnvironment("CHATCLIENT_SEND_MB", 50, 1 << 20);
    QString text;
    text.reserve(size);
    for (int line = 0; text.size() < size; ++line)
        text += QStringLiteral("line %1: h\u00e9llo w\u00f6rld \u20ac \U0001F600\r\n").arg(line);
    const QByteArray expected = text.toUtf8();

    ErrorRecorder errors;
    std::atomic<bool> mayRead {false};
    std::atomic<qsizetype> receivedCount {-1};
    QByteArray receivedHash;
    ThreadedServer server("127.0.0.78");
    server.serveOne([&](int fd) {
        while (!mayRead)
            ::usleep(1000);
        Digest digest;
        qsizetype count = 0;
        char buffer[1 << 16];
        while (count < expected.size()) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            digest.add(QByteArrayView(buffer, n));
            count += n;
        }
        receivedHash = digest.result();
        receivedCount = count;
        ::close(fd);
    });

    ChatRig rig(server.port());
    rig.view.address = QStringLiteral("127.0.0.78");
    rig.chat.connectToServer();
    QVERIFY(pumpUntil([&] { return rig.client.active(); }));

    rig.view.input = text;
    QElapsedTimer sendCall;
    sendCall.start();
    rig.chat.send();
    const qint64 sendCallMs = sendCall.elapsed();
    LoopWatch watch(10);
    QCOMPARE(rig.view.input, QString());  // sent, echoed and cleared at once
    QCOMPARE(rig.view.entries.back(), ">>  " + expected);
    const qsizetype waiting = rig.client.socket().pendingOutput();
    QVERIFY(waiting > size / 2);  // most of it waits for the server

    pumpFor(1000);  // the server still reads nothing
    QCOMPARE(rig.client.socket().pendingOutput(), waiting);
    QVERIFY(watch.ticks() >= 20);

    mayRead = true;
    QVERIFY(pumpUntil([&] { return receivedCount >= 0; }, 120000));
    server.join();
    qInfo("%lld bytes, %lld waited for the server; the send call took %lld ms, the loop's "
          "longest pause after it %.1f ms",
          qlonglong(expected.size()), qlonglong(waiting), qlonglong(sendCallMs),
          watch.longestGapMs());
    QCOMPARE(qsizetype(receivedCount), expected.size());
    Digest sent;
    sent.add(expected);
    QCOMPARE(receivedHash, sent.result());
    QCOMPARE(rig.client.socket().pendingOutput(), 0);
    QCOMPARE(errors.messages, QStringList());
}

void tst_Load::floodFromServerArrivesWholeInLog()
{
    // A server that floods without pause. The log must show every byte, after the documented
    // substitutions, and the clock must go on ticking.
    const qsizetype size = sizeFromEnvironment("CHATCLIENT_FLOOD_MB", kFloodMegabytes, 1 << 20);
    constexpr qsizetype kBlock = 1 << 20;

    const MixedFlood flood(kBlock);
    ErrorRecorder errors;
    QByteArray expectedHash;
    qsizetype sentCount = 0;
    ThreadedServer server("127.0.0.79");
    server.serveOne([&](int fd) {
        Digest shown;
        MixedFlood::Order order;
        while (sentCount < size) {
            const auto &[sent, shownBlock] = flood.blocks[order.next()];
            shown.add(shownBlock);
            if (!sendAll(fd, sent.constData(), size_t(sent.size())))
                break;
            sentCount += sent.size();
        }
        expectedHash = shown.result();
        ::close(fd);
    });

    ChatRig rig(server.port());
    rig.view.address = QStringLiteral("127.0.0.79");
    rig.view.keepEntries = false;
    Digest log;
    qsizetype entries = 0;
    bool safe = true;
    rig.view.onEntry = [&](QByteArrayView e) {
        log.add(e);
        ++entries;
        // Nothing that acts on the display gets through: no C0 control but TAB, LF and CR.
        for (char c : e) {
            if ((uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
                safe = false;
        }
    };

    platform::TTimer clock;
    const TickRecorder ticks(clock);

    rig.chat.connectToServer();
    QVERIFY(pumpUntil([&] { return rig.view.disconnects == 1; }, 280000));
    const qint64 took = ticks.elapsedMs();
    server.join();

    qInfo("%lld bytes in %lld entries, %.1f s; %d clock ticks, longest gap %lld ms",
          qlonglong(sentCount), qlonglong(entries), double(took) / 1000, ticks.count(),
          qlonglong(ticks.longestGapMs()));
    QCOMPARE(errors.messages, QStringList());
    QVERIFY(safe);
    QCOMPARE(log.result(), expectedHash);
    // The clock went on ticking through the flood: a loop held up by the reads would have
    // ticked once or not at all.
    QVERIFY2(qint64(ticks.count()) >= std::max<qint64>(1, took / 2000),
             qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks.count()).arg(took)));
}

QTEST_GUILESS_MAIN(tst_Load)
#include "tst_load.moc"
