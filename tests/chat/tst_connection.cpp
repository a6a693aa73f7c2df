// SPDX-License-Identifier: MIT
// The connection's states and what each event does to them, against a real listener.
#include "chatrig.h"

#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace {

const QString kDisconnected = QStringLiteral("Disconnected");
const QString kConnected = QStringLiteral("Connected to 127.0.0.1");

// A scenario drives the rig and the peer into the state under test and through one event.
using Scenario = std::function<void(ChatRig &, Peer &)>;

void connectAndAccept(ChatRig &rig, Peer &peer)
{
    rig.connectTo(peer);
    QVERIFY(peer.accept());
    QVERIFY(rig.waitConnected());
}

// A plain non-blocking connect to 127.0.0.1:`port`, outside the socket layer under test.
int rawConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

}  // namespace

Q_DECLARE_METATYPE(Scenario)

class tst_Connection : public QObject {
    Q_OBJECT

private slots:
    void stateTable_data();
    void stateTable();
    void panelShowsTheAddressBoxAtCompletion();
    void replacedAttemptNeverReports();
    void dataSentBeforeCloseIsRead();
};

void tst_Connection::stateTable_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("notAvailable");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("idle: connect, the server accepts")
        << Scenario(connectAndAccept) << true << kConnected << 0 << QStringList();
    QTest::newRow("idle: connect with an empty address") << Scenario([](ChatRig &rig, Peer &peer) {
        rig.address.clear();
        rig.connectTo(peer);
    }) << false << kDisconnected << 1 << QStringList();
    QTest::newRow("idle: connect to a host name makes no lookup and fails at once")
        << Scenario([](ChatRig &rig, Peer &peer) {
               rig.address = QStringLiteral("localhost");
               rig.connectTo(peer);
           })
        << false << kDisconnected << 1 << QStringList();
    QTest::newRow("idle: connect, refused")
        << Scenario([](ChatRig &rig, Peer &peer) {
               peer.closeListener();
               rig.connectTo(peer);
               // Linux answers a connect to a closed loopback port later, as a notification.
               QVERIFY(pumpUntil([&] { return !rig.boxes.isEmpty() || rig.notAvailable > 0; }));
           })
        << false << kDisconnected << 0
        << QStringList {QStringLiteral("Asynchronous socket error 10061")};
    QTest::newRow("connecting: disconnect does nothing, the attempt goes on")
        << Scenario([](ChatRig &rig, Peer &peer) {
               rig.connectTo(peer);
               rig.handle([&] { rig.chat.disconnectFromServer(); });
               QVERIFY(peer.accept());
               QVERIFY(rig.waitConnected());
           })
        << true << kConnected << 0 << QStringList();
    QTest::newRow("idle: disconnect does nothing") << Scenario([](ChatRig &rig, Peer &) {
        rig.handle([&] { rig.chat.disconnectFromServer(); });
    }) << false << kDisconnected << 0 << QStringList();
    QTest::newRow("connected: connect with the same address does nothing")
        << Scenario([](ChatRig &rig, Peer &peer) {
               connectAndAccept(rig, peer);
               rig.handle([&] { rig.chat.connectToServer(); });
           })
        << true << kConnected << 0 << QStringList();
    QTest::newRow("connected: connect with a changed address is refused")
        << Scenario([](ChatRig &rig, Peer &peer) {
               connectAndAccept(rig, peer);
               rig.address = QStringLiteral("127.0.0.2");
               rig.handle([&] { rig.chat.connectToServer(); });
           })
        << true << kConnected << 0
        << QStringList {QStringLiteral("Can't change value while socket is active")};
    QTest::newRow("connected: disconnect") << Scenario([](ChatRig &rig, Peer &peer) {
        connectAndAccept(rig, peer);
        rig.handle([&] { rig.chat.disconnectFromServer(); });
        QVERIFY(peer.waitForClose());
    }) << false << kDisconnected << 0 << QStringList();
    QTest::newRow("connected: the server closes") << Scenario([](ChatRig &rig, Peer &peer) {
        connectAndAccept(rig, peer);
        peer.close();
        QVERIFY(pumpUntil([&] { return !rig.client.active(); }));
    }) << false << kDisconnected << 0 << QStringList();
    QTest::newRow("connected: the server half-closes") << Scenario([](ChatRig &rig, Peer &peer) {
        connectAndAccept(rig, peer);
        peer.shutdownWrite();
        QVERIFY(pumpUntil([&] { return !rig.client.active(); }));
    }) << false << kDisconnected << 0 << QStringList();
    QTest::newRow("connected: the connection is reset")
        << Scenario([](ChatRig &rig, Peer &peer) {
               connectAndAccept(rig, peer);
               peer.reset();
               QVERIFY(pumpUntil([&] { return !rig.client.active(); }));
           })
        << false << kDisconnected << 0
        << QStringList {QStringLiteral("Asynchronous socket error 10054")};
    QTest::newRow("connect after a failed attempt") << Scenario([](ChatRig &rig, Peer &peer) {
        rig.address.clear();
        rig.connectTo(peer);
        rig.address = QStringLiteral("127.0.0.1");
        connectAndAccept(rig, peer);
    }) << true << kConnected << 1 << QStringList();
    QTest::newRow("connect after disconnect") << Scenario([](ChatRig &rig, Peer &peer) {
        connectAndAccept(rig, peer);
        rig.handle([&] { rig.chat.disconnectFromServer(); });
        rig.panel = QStringLiteral("stale");
        connectAndAccept(rig, peer);
    }) << true << kConnected << 0 << QStringList();
    QTest::newRow("connect after the server closed") << Scenario([](ChatRig &rig, Peer &peer) {
        connectAndAccept(rig, peer);
        peer.close();
        QVERIFY(pumpUntil([&] { return !rig.client.active(); }));
        connectAndAccept(rig, peer);
    }) << true << kConnected << 0 << QStringList();
}

void tst_Connection::stateTable()
{
    QFETCH(Scenario, scenario);
    Peer peer;
    QVERIFY(peer.listening());
    ChatRig rig;
    scenario(rig, peer);
    if (QTest::currentTestFailed())
        return;
    pumpFor(50);  // anything still to come would show now

    QTEST(rig.client.active(), "active");
    QTEST(rig.panel, "panel");
    QTEST(rig.notAvailable, "notAvailable");
    QTEST(rig.boxes, "boxes");
}

void tst_Connection::panelShowsTheAddressBoxAtCompletion()
{
    Peer peer;
    ChatRig rig;
    rig.connectTo(peer);
    rig.address = QStringLiteral("edited meanwhile");
    QVERIFY(peer.accept());
    QVERIFY(rig.waitConnected());
    QCOMPARE(rig.panel, QStringLiteral("Connected to edited meanwhile"));
}

void tst_Connection::replacedAttemptNeverReports()
{
    // The first attempt goes to a listener that never answers its SYN, so it is still pending
    // when the second Connect replaces it with one to a listener that accepts.
    Peer stalled("127.0.0.1", 0);
    ::listen(stalled.listenerFd(), 0);
    const int fillers[] = {rawConnect(stalled.port()), rawConnect(stalled.port())};
    pumpFor(100);

    ChatRig rig;
    int connects = 0;
    rig.client.OnConnect.bind([&](QObject *, platform::TCustomWinSocket &) {
        ++connects;
        rig.chat.connected();
    });
    rig.connectTo(stalled);
    pumpFor(100);
    QVERIFY(!rig.client.active());

    Peer good;
    rig.connectTo(good);
    QVERIFY(good.accept());
    QVERIFY(rig.waitConnected());
    QCOMPARE(rig.client.port(), good.port());

    // SYNs to the stalled listener are retried after one and three seconds.
    stalled.closeListener();
    pumpFor(1500);
    QCOMPARE(connects, 1);
    QCOMPARE(rig.boxes, QStringList());
    QVERIFY(rig.client.active());
    for (int fd : fillers)
        ::close(fd);
}

void tst_Connection::dataSentBeforeCloseIsRead()
{
    Peer peer;
    ChatRig rig;
    rig.connectTo(peer);
    QVERIFY(peer.accept());
    QVERIFY(rig.waitConnected());
    QVERIFY(peer.send("last words\r\n"));
    peer.close();
    QVERIFY(pumpUntil([&] { return !rig.client.active(); }));
    QCOMPARE(rig.log, QByteArrayList {"last words\r\n"});
    QCOMPARE(rig.panel, kDisconnected);
}

QTEST_GUILESS_MAIN(tst_Connection)
#include "tst_connection.moc"
