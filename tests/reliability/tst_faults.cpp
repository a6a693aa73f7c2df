// SPDX-License-Identifier: MIT
// Faults of the server and the network, end to end through the real client socket: each must
// reach the state and the message the connection's state table gives, and nothing the server
// sent before the fault may be lost.

#include "peer.h"
#include "rig.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace {

// This test's own loopback addresses (port 4500 on them is never listened on unless a test
// says so).
constexpr char kRefusing[] = "127.0.0.70";
constexpr char kJammed[] = "127.0.0.73";
constexpr char kAccepting[] = "127.0.0.74";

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

bool connectRig(ChatRig &rig, Peer &peer)
{
    rig.view.address = QStringLiteral("127.0.0.1");
    rig.chat.connectToServer();
    return peer.accept() && pumpUntil([&] { return rig.client.active(); });
}

// A listener on `host`:`port` whose accept queue is full: the SYN of a further connect is
// dropped, so that attempt stays pending for as long as the test wants.
struct JammedListener {
    JammedListener(const char *host, quint16 port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &a.sin_addr);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ok = ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
            && ::listen(listener, 0) == 0;
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = ok && ::connect(filler, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~JammedListener()
    {
        ::close(filler);
        ::close(listener);
        for (int fd : accepted)
            ::close(fd);
    }
    // Takes every connection waiting in the queue; returns how many there were.
    int drain()
    {
        int n = 0;
        pollfd p {listener, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                break;
            accepted.push_back(fd);
            ++n;
        }
        return n;
    }

    int listener = -1;
    int filler = -1;
    bool ok = false;
    std::vector<int> accepted;
};

}  // namespace

class tst_Faults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedConnectionShowsAsyncError();
    void connectionEndsByServer_data();
    void connectionEndsByServer();
    void serverClosesInMiddleOfFlood();
    void serverResetsInMiddleOfFlood();
    void serverGoesWhileClientFloodsWithoutSigpipe();
    void replacedPendingAttemptNeverReports();
};

void tst_Faults::initTestCase()
{
    // A send to a dead peer must never raise SIGPIPE: keep its default action, which would end
    // this process.
    std::signal(SIGPIPE, SIG_DFL);
}

void tst_Faults::refusedConnectionShowsAsyncError()
{
    ErrorRecorder errors;
    ChatRig rig;
    rig.view.address = QString::fromLatin1(kRefusing);
    rig.chat.connectToServer();
    QCOMPARE(rig.view.serverNotAvailable, 0);  // refused later, not at once
    QVERIFY(pumpUntil([&] { return !errors.messages.isEmpty(); }));
    pumpFor(50);
    QCOMPARE(errors.messages, QStringList {QStringLiteral("Asynchronous socket error 10061")});
    QVERIFY(!rig.client.active());
    QCOMPARE(rig.view.panel, QStringLiteral("Disconnected"));
    QCOMPARE(rig.connects, 0);
}

void tst_Faults::connectionEndsByServer_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("expectedErrors");

    const QStringList none;
    const QStringList reset {QStringLiteral("Asynchronous socket error 10054")};
    QTest::newRow("reset") << QByteArray() << "reset" << reset;
    QTest::newRow("close") << QByteArray() << "close" << none;
    QTest::newRow("half-close") << QByteArray() << "half-close" << none;
    QTest::newRow("data then close") << QByteArray("last words\r\n") << "close" << none;
    QTest::newRow("data then half-close") << QByteArray("last words") << "half-close" << none;
}

void tst_Faults::connectionEndsByServer()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, end);
    QFETCH(QStringList, expectedErrors);

    ErrorRecorder errors;
    Peer peer;
    ChatRig rig(peer.port());
    QVERIFY(connectRig(rig, peer));
    QCOMPARE(rig.view.panel, QStringLiteral("Connected to 127.0.0.1"));

    if (!before.isEmpty()) {
        QVERIFY(peer.send(before));
        QVERIFY(pumpUntil([&] { return rig.view.joined() == before; }));
    }
    if (end == u"reset")
        peer.reset();
    else if (end == u"close")
        peer.close();
    else
        peer.shutdownWrite();

    QVERIFY(pumpUntil([&] { return !rig.client.active(); }));
    pumpFor(50);
    QCOMPARE(errors.messages, expectedErrors);
    QCOMPARE(rig.view.panel, QStringLiteral("Disconnected"));
    QCOMPARE(rig.disconnects, 1);
    QCOMPARE(rig.view.joined(), before);
    if (end == u"half-close") {
        // The client closed its side in turn, and sent nothing on the way.
        QVERIFY(peer.waitForClose());
        QCOMPARE(peer.readFor(50), QByteArray());
    }
    // Sending now transmits nothing and raises nothing.
    rig.view.input = QStringLiteral("anyone?\r\n");
    rig.chat.inputChanged();
    QCOMPARE(errors.messages, expectedErrors);
}

void tst_Faults::serverClosesInMiddleOfFlood()
{
    // The server sends far more than the socket buffers hold and closes right after its last
    // send: every byte must still reach the log, then the connection ends quietly.
    const QByteArray flood = pattern(scaled(32 << 20));
    ErrorRecorder errors;
    ThreadedServer server("127.0.0.1");
    server.serveOne([&](int fd) {
        sendAll(fd, flood.constData(), size_t(flood.size()));
        ::close(fd);
    });
    ChatRig rig(server.port());
    rig.view.keepEntries = false;
    Digest received;
    qsizetype count = 0;
    rig.view.onEntry = [&](QByteArrayView e) {
        received.add(e);
        count += e.size();
    };
    rig.chat.connectToServer();
    QVERIFY(pumpUntil([&] { return rig.disconnects == 1; }, 60000));
    server.join();
    QCOMPARE(count, flood.size());
    Digest sent;
    sent.add(flood);
    QCOMPARE(received.result(), sent.result());
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(rig.view.panel, QStringLiteral("Disconnected"));
}

void tst_Faults::serverResetsInMiddleOfFlood()
{
    // What arrived before the reset is shown unharmed (a prefix of what was sent), then the
    // reset is reported once and the connection ends.
    const QByteArray flood = pattern(scaled(16 << 20));
    ErrorRecorder errors;
    ThreadedServer server("127.0.0.1");
    server.serveOne([&](int fd) {
        sendAll(fd, flood.constData(), size_t(flood.size()));
        closeWithReset(fd);
    });
    ChatRig rig(server.port());
    rig.chat.connectToServer();
    QVERIFY(pumpUntil([&] { return rig.disconnects == 1; }, 60000));
    server.join();
    pumpFor(50);
    QCOMPARE(errors.messages, QStringList {QStringLiteral("Asynchronous socket error 10054")});
    QCOMPARE(rig.view.panel, QStringLiteral("Disconnected"));
    const QByteArray got = rig.view.joined();
    QVERIFY(flood.startsWith(got));
}

void tst_Faults::serverGoesWhileClientFloodsWithoutSigpipe()
{
    // The server reads a little of a large message and closes with the rest unread, which
    // resets the connection under the client's queued output. A send without MSG_NOSIGNAL
    // would end this process here.
    ErrorRecorder errors;
    Peer peer;
    ChatRig rig(peer.port());
    QVERIFY(connectRig(rig, peer));
    rig.view.input = QString::fromLatin1(pattern(scaled(64 << 20)));
    rig.chat.send();
    QVERIFY(rig.client.socket().pendingOutput() > 0);
    QVERIFY(peer.read(scaled(1 << 20)).size() >= scaled(1 << 20));
    peer.close();
    QVERIFY(pumpUntil([&] { return !rig.client.active(); }));
    pumpFor(50);
    // Whichever the socket tells first, the error of the pending send or the reset.
    QCOMPARE(errors.messages.size(), 1);
    const QStringList allowed {
        QStringLiteral("Windows socket error: Connection reset by peer (10054), on API 'send'"),
        QStringLiteral("Windows socket error: Broken pipe (10058), on API 'send'"),
        QStringLiteral("Asynchronous socket error 10054"),
    };
    QVERIFY2(allowed.contains(errors.messages.first()), qPrintable(errors.messages.first()));
    QCOMPARE(rig.view.panel, QStringLiteral("Disconnected"));
    QCOMPARE(rig.client.socket().pendingOutput(), 0);
}

void tst_Faults::replacedPendingAttemptNeverReports()
{
    ErrorRecorder errors;
    JammedListener jammed(kJammed, 4500);
    QVERIFY(jammed.ok);
    Peer accepting(kAccepting, 4500);
    QVERIFY(accepting.listening());
    const int descriptors = openDescriptors();

    ChatRig rig;
    rig.view.address = QString::fromLatin1(kJammed);
    rig.chat.connectToServer();
    pumpFor(300);
    QVERIFY(!rig.client.active());  // pending: its SYN waits for room in the queue
    QCOMPARE(errors.messages, QStringList());

    rig.view.address = QString::fromLatin1(kAccepting);
    rig.chat.connectToServer();
    QVERIFY(accepting.accept());
    QVERIFY(pumpUntil([&] { return rig.client.active(); }));
    QCOMPARE(openDescriptors(), descriptors + 2);  // the new connection and its peer's end

    // Make room in the jammed queue: a live old attempt would complete at its next SYN
    // (retransmitted after 1 s, then 3 s) and report a second connect.
    jammed.drain();
    pumpFor(3500);
    QCOMPARE(jammed.drain(), 0);
    QCOMPARE(rig.connects, 1);
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(rig.view.panel, QStringLiteral("Connected to %1").arg(QLatin1StringView(kAccepting)));
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
