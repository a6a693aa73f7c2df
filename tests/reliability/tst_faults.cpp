// SPDX-License-Identifier: MIT
// Faults of the server under load, end to end through the real client socket: a close or a
// reset while far more than the socket buffers hold is on its way, in either direction. Each
// must reach the state and the message the connection's state table gives, and nothing the
// server sent before the fault may be lost. tests/chat/tst_connection covers the same faults on
// an idle connection.

#include "support/chatrig.h"
#include "support/errors.h"
#include "support/peer.h"
#include "support/streams.h"

#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

QByteArray pattern(qsizetype size)
{
    // Printable and varied, so that a lost, doubled or reordered block changes the hash.
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(0x21 + x % 94);
    }
    return bytes;
}

}  // namespace

class tst_Faults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void serverEndsInMiddleOfFlood_data();
    void serverEndsInMiddleOfFlood();
    void serverGoesWhileClientFloodsWithoutSigpipe();
    void halfCloseWhileOutputWaits_data();
    void halfCloseWhileOutputWaits();
    void closingDuringFloodDeliversWhatSendTook_data();
    void closingDuringFloodDeliversWhatSendTook();
};

void tst_Faults::initTestCase()
{
    // A send to a dead peer must never raise SIGPIPE: keep its default action, which would end
    // this process.
    std::signal(SIGPIPE, SIG_DFL);
}

// The server sends far more than the socket buffers hold and ends the connection right after
// its last send. After a close every byte must still reach the log, then the connection ends
// quietly; after a reset what arrived before it is shown unharmed (a prefix of what was sent),
// then the reset is reported once and the connection ends. The same holds where the server
// has sent what the buffers hold and ended before the loop saw the connection made ("early"):
// the reset was taken for a failed connect, the bytes dropped and the connection never ended.
void tst_Faults::serverEndsInMiddleOfFlood_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("early");
    QTest::addColumn<QList<Raised>>("boxes");
    const QList<Raised> reset {socketError(ECONNRESET)};
    QTest::newRow("close") << false << scaled(32 << 20) << false << QList<Raised>();
    QTest::newRow("reset") << true << scaled(16 << 20) << false << reset;
    QTest::newRow("close, early") << false << qsizetype(64 << 10) << true << QList<Raised>();
    QTest::newRow("reset, early") << true << qsizetype(64 << 10) << true << reset;
}

void tst_Faults::serverEndsInMiddleOfFlood()
{
    QFETCH(bool, reset);
    QFETCH(qsizetype, size);
    QFETCH(bool, early);
    QFETCH(QList<Raised>, boxes);

    const QByteArray flood = pattern(size);
    ErrorRecorder errors;
    ThreadedServer server("127.0.0.1");
    server.serveOne([&](int fd) {
        sendAll(fd, flood.constData(), size_t(flood.size()));
        if (reset)
            closeWithReset(fd);
        else
            ::close(fd);
    });
    ChatRig rig(server.port());
    rig.chat.connectToServer();
    if (early)
        server.join();  // the loop has not run: the whole exchange waits in the system
    QVERIFY(pumpUntil([&] { return rig.view.disconnects == 1; }, 60000));
    server.join();
    pumpFor(50);
    QCOMPARE(errors.raised, boxes);
    QCOMPARE(rig.view.panel, QStringLiteral("Disconnected"));
    const QByteArray got = rig.view.joined();
    if (reset) {
        QVERIFY(flood.startsWith(got));
    } else {
        QCOMPARE(got.size(), flood.size());
        QVERIFY(got == flood);
    }
}

void tst_Faults::serverGoesWhileClientFloodsWithoutSigpipe()
{
    // The server reads a little of a large message and closes with the rest unread, which
    // resets the connection under the client's queued output. A send without MSG_NOSIGNAL
    // would end this process here.
    ErrorRecorder errors;
    Peer peer;
    ChatRig rig;
    rig.connectTo(peer);
    QVERIFY(peer.accept());
    QVERIFY(rig.waitConnected());
    rig.view.input = QString::fromLatin1(pattern(scaled(64 << 20)));
    rig.chat.send();
    QVERIFY(rig.client.socket().pendingOutput() > 0);
    QVERIFY(peer.read(scaled(1 << 20)).size() >= scaled(1 << 20));
    peer.close();
    QVERIFY(pumpUntil([&] { return !rig.client.active(); }));
    pumpFor(50);
    // Whichever the socket tells first, the error of the pending send or the reset.
    QCOMPARE(errors.raised.size(), 1);
    const QList<Raised> allowed {
        socketError(ECONNRESET, "send"),
        socketError(EPIPE, "send"),
        socketError(ECONNRESET),
    };
    QVERIFY2(allowed.contains(errors.raised.first()), describe(errors.raised.first()).constData());
    QCOMPARE(rig.view.panel, QStringLiteral("Disconnected"));
    QCOMPARE(rig.client.socket().pendingOutput(), 0);
}

// The server shuts its sending side while most of a large message still waits in the client.
// When it then reads on, everything arrives: closing at the server's FIN used to drop what
// waited, silently. When it goes instead, the bytes still waiting can never arrive: the user is
// told, with the reset's number.
void tst_Faults::halfCloseWhileOutputWaits_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("the server reads on") << u"read"_s;
    QTest::newRow("the server resets") << u"reset"_s;
    // A full close with unread bytes is answered with a reset by the server's system.
    QTest::newRow("the server closes leaving bytes unread") << u"close"_s;
}

void tst_Faults::halfCloseWhileOutputWaits()
{
    QFETCH(QString, then);
    // Not scaled down: the point is what waits in the client, beyond the system's buffers.
    const QByteArray message = pattern(8'000'000);
    ErrorRecorder errors;
    ThreadedServer server("127.0.0.1");
    std::atomic<bool> queued = false;
    Digest arrived;
    qsizetype count = 0;
    server.serveOne([&](int fd) {
        while (!queued)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::shutdown(fd, SHUT_WR);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buffer[1 << 16];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            arrived.add(QByteArrayView(buffer, n));
            count += n;
            if (then != u"read")
                break;
        }
        if (then == u"reset")
            closeWithReset(fd);
        else
            ::close(fd);
    });
    // The server goes on in any case, so a failed check cannot leave it waiting.
    const auto release = qScopeGuard([&] { queued = true; });
    ChatRig rig(server.port());
    rig.chat.connectToServer();
    QVERIFY(pumpUntil([&] { return rig.client.active(); }));
    rig.view.input = QString::fromLatin1(message);
    rig.chat.send();
    QVERIFY(rig.client.socket().pendingOutput() > 0);
    queued = true;
    QVERIFY(pumpUntil([&] { return rig.view.disconnects == 1; }, 60000));
    server.join();
    pumpFor(50);
    QCOMPARE(rig.view.panel, QStringLiteral("Disconnected"));
    QVERIFY(!rig.client.active());
    QCOMPARE(rig.client.socket().pendingOutput(), 0);
    if (then == u"read") {
        QCOMPARE(count, message.size());
        Digest sent;
        sent.add(message);
        QCOMPARE(arrived.result(), sent.result());
        QCOMPARE(errors.messages, QStringList());
    } else {
        QCOMPARE(errors.raised.size(), 1);
        const QList<Raised> allowed {socketError(ECONNRESET, "send"), socketError(ECONNRESET)};
        QVERIFY2(allowed.contains(errors.raised.first()),
                 describe(errors.raised.first()).constData());
    }
}

void tst_Faults::closingDuringFloodDeliversWhatSendTook_data()
{
    QTest::addColumn<bool>("exit");
    QTest::newRow("Disconnect") << false;
    QTest::newRow("Exit") << true;
}

void tst_Faults::closingDuringFloodDeliversWhatSendTook()
{
    // The server floods the client and reads it slowly, so a large message waits partly in the
    // client's system when the user ends the connection. Linux answers a close() with unread
    // bytes, or with bytes arriving after it, with a reset that drops what it has yet to send.
    QFETCH(bool, exit);
    const QByteArray message = pattern(scaled(1 << 20));
    ErrorRecorder errors;
    ThreadedServer server("127.0.0.1");
    QByteArray arrived;
    std::atomic<bool> serverDone = false;
    server.serveOne([&](int fd) {
        const QByteArray flood(1 << 16, 'f');
        char buffer[1 << 14];
        for (;;) {
            pollfd p {fd, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            if (p.revents & POLLOUT)
                ::send(fd, flood.constData(), size_t(flood.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    break;
                if (n > 0)
                    arrived.append(buffer, n);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        ::close(fd);
        serverDone = true;
    });
    auto rig = std::make_unique<ChatRig>(server.port());
    rig->view.keepEntries = false;
    qsizetype shown = 0;
    rig->view.onEntry = [&](QByteArrayView e) { shown += e.size(); };
    rig->chat.connectToServer();
    QVERIFY(pumpUntil([&] { return shown > scaled(4 << 20); }, 60000));
    rig->view.input = QString::fromLatin1(message);
    rig->chat.send();
    const qsizetype taken = message.size() - rig->client.socket().pendingOutput();
    QVERIFY(taken > 0);
    if (exit) {
        rig.reset();
    } else {
        rig->chat.disconnectFromServer();
        QCOMPARE(rig->view.panel, QStringLiteral("Disconnected"));
    }
    QVERIFY(pumpUntil([&] { return bool(serverDone); }, 60000));
    server.join();
    QCOMPARE(arrived.size(), taken);
    QVERIFY(arrived == message.first(taken));
    QCOMPARE(errors.messages, QStringList());
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
