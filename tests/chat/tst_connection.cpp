// SPDX-License-Identifier: MIT
// The connection's states and what each event does to them, against a real listener: each
// event, a fault of the server among them, must reach the state and the message the state
// table gives, and nothing the server sent before a fault may be lost.
#include "support/chatrig.h"
#include "support/errors.h"
#include "support/linktimeouts.h"
#include "support/peer.h"
#include "support/process.h"

#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString kDisconnected = QStringLiteral("Disconnected");
const QString kConnected = QStringLiteral("Connected to 127.0.0.1");

// A scenario drives the chat into the state under test and through one event.
using Scenario = std::function<void(ServedChat &)>;

void connectAndAccept(ServedChat &s)
{
    QVERIFY(s.connect());
}

int intOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

}  // namespace

Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(platform::LinkTimeouts)

class tst_Connection : public QObject {
    Q_OBJECT

private slots:
    void stateTable_data();
    void stateTable();
    void serverEndsTheConnection_data();
    void serverEndsTheConnection();
    void panelNamesTheAddressConnectedTo_data();
    void panelNamesTheAddressConnectedTo();
    void replacedAttemptNeverReports();
    void disconnectShowsWhatArrivedAsTheLastEntry();
    void everyConnectionCarriesTheLinksTimeouts();
    void aRefusedTimeoutFailsTheAttemptAtOnce_data();
    void aRefusedTimeoutFailsTheAttemptAtOnce();
};

void tst_Connection::stateTable_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<int>("notAvailable");
    QTest::addColumn<QList<Raised>>("boxes");
    const QList<Raised> none;

    QTest::newRow("idle: connect, the server accepts")
        << Scenario(connectAndAccept) << true << kConnected << 0 << none;
    QTest::newRow("idle: connect with an empty address") << Scenario([](ServedChat &s) {
        s.rig.view.address.clear();
        s.rig.connectTo(s.peer);
    }) << false << kDisconnected << 1 << none;
    QTest::newRow("idle: connect to a host name makes no lookup and fails at once")
        << Scenario([](ServedChat &s) {
               s.rig.view.address = QStringLiteral("localhost");
               s.rig.connectTo(s.peer);
           })
        << false << kDisconnected << 1 << none;
    QTest::newRow("idle: connect, refused") << Scenario([](ServedChat &s) {
        s.peer.closeListener();
        s.rig.connectTo(s.peer);
        // Linux answers a connect to a closed loopback port later, as a notification.
        QCOMPARE(s.rig.view.serverNotAvailable, 0);
        QVERIFY(pumpUntil([&] { return !s.errors.messages.isEmpty(); }));
        QCOMPARE(s.rig.view.connects, 0);
    }) << false << kDisconnected << 0 << QList<Raised> {socketError(ECONNREFUSED)};
    QTest::newRow("connecting: disconnect does nothing, the attempt goes on")
        << Scenario([](ServedChat &s) {
               s.rig.connectTo(s.peer);
               s.rig.handle([&] { s.rig.chat.disconnectFromServer(); });
               QVERIFY(s.peer.accept());
               QVERIFY(s.rig.waitConnected());
           })
        << true << kConnected << 0 << none;
    QTest::newRow("idle: disconnect does nothing")
        << Scenario([](ServedChat &s) { s.rig.handle([&] { s.rig.chat.disconnectFromServer(); }); })
        << false << kDisconnected << 0 << none;
    QTest::newRow("connected: connect with the same address does nothing")
        << Scenario([](ServedChat &s) {
               connectAndAccept(s);
               s.rig.handle([&] { s.rig.chat.connectToServer(); });
           })
        << true << kConnected << 0 << none;
    QTest::newRow("connected: connect with a changed address is refused")
        << Scenario([](ServedChat &s) {
               connectAndAccept(s);
               s.rig.view.address = QStringLiteral("127.0.0.2");
               s.rig.handle([&] { s.rig.chat.connectToServer(); });
           })
        << true << kConnected << 0
        << QList<Raised> {socketRefusal(u"Can't change value while socket is active"_s)};
    QTest::newRow("connected: disconnect") << Scenario([](ServedChat &s) {
        connectAndAccept(s);
        s.rig.handle([&] { s.rig.chat.disconnectFromServer(); });
        QVERIFY(s.peer.waitForClose());
    }) << false << kDisconnected << 0 << none;
    QTest::newRow("connect after a failed attempt") << Scenario([](ServedChat &s) {
        s.rig.view.address.clear();
        s.rig.connectTo(s.peer);
        s.rig.view.address = QStringLiteral("127.0.0.1");
        connectAndAccept(s);
    }) << true << kConnected << 1 << none;
    QTest::newRow("connect after disconnect") << Scenario([](ServedChat &s) {
        connectAndAccept(s);
        s.rig.handle([&] { s.rig.chat.disconnectFromServer(); });
        s.rig.view.panel = QStringLiteral("stale");
        connectAndAccept(s);
    }) << true << kConnected << 0 << none;
    QTest::newRow("connect after the server closed") << Scenario([](ServedChat &s) {
        connectAndAccept(s);
        s.peer.close();
        QVERIFY(pumpUntil([&] { return !s.rig.client.active(); }));
        connectAndAccept(s);
    }) << true << kConnected << 0 << none;
}

void tst_Connection::stateTable()
{
    QFETCH(Scenario, scenario);
    ServedChat s;
    QVERIFY2(s.peer.listening(), s.peer.error());
    scenario(s);
    if (QTest::currentTestFailed())
        return;
    // What the chat would still do on its own (a late box, a second event) shows now: there is
    // no event for an absence to wait on.
    pumpFor(50);

    QTEST(s.rig.client.active(), "active");
    QTEST(s.rig.view.panel, "panel");
    QTEST(s.rig.view.serverNotAvailable, "notAvailable");
    QTEST(s.errors.raised, "boxes");
}

// The server closes, half-closes or resets a connection, with or without data just before.
void tst_Connection::serverEndsTheConnection_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QList<Raised>>("boxes");

    const QList<Raised> none;
    const QList<Raised> reset {socketError(ECONNRESET)};
    QTest::newRow("reset") << QByteArray() << "reset" << reset;
    QTest::newRow("close") << QByteArray() << "close" << none;
    QTest::newRow("half-close") << QByteArray() << "half-close" << none;
    QTest::newRow("data then close") << QByteArray("last words\r\n") << "close" << none;
    QTest::newRow("data then half-close") << QByteArray("last words") << "half-close" << none;
    QTest::newRow("data then reset") << QByteArray("last words\r\n") << "reset" << reset;
}

void tst_Connection::serverEndsTheConnection()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, end);
    QFETCH(QList<Raised>, boxes);

    ServedChat s;
    QVERIFY(s.connect());
    QCOMPARE(s.rig.view.panel, kConnected);
    if (!before.isEmpty()) {
        QVERIFY(s.peer.send(before));
        QVERIFY(pumpUntil([&] { return s.rig.view.joined() == before; }));
    }
    if (end == u"reset")
        s.peer.reset();
    else if (end == u"close")
        s.peer.close();
    else
        s.peer.shutdownWrite();

    QVERIFY(pumpUntil([&] { return !s.rig.client.active(); }));
    pumpFor(50);  // a second box or disconnect, which has no event to wait on, would show now
    QCOMPARE(s.errors.raised, boxes);
    QCOMPARE(s.rig.view.panel, kDisconnected);
    QCOMPARE(s.rig.view.serverNotAvailable, 0);
    QCOMPARE(s.rig.view.disconnects, 1);
    QCOMPARE(s.rig.view.joined(), before);
    if (end == u"half-close") {
        // The client closed its side in turn, and sent nothing on the way.
        QVERIFY(s.peer.waitForClose());
        QCOMPARE(s.peer.readUntilClosed(), QByteArray());
    }
    // Sending now transmits nothing and raises nothing.
    s.rig.view.input = QStringLiteral("anyone?\r\n");
    s.rig.handle([&] { s.rig.chat.inputChanged(); });
    QCOMPARE(s.errors.raised, boxes);
}

// The panel names the address the socket connected to, the one typed at Connect: it showed the
// box's text at completion, an address never connected to when the box was edited meanwhile.
void tst_Connection::panelNamesTheAddressConnectedTo_data()
{
    QTest::addColumn<QString>("edited");
    QTest::newRow("the box left alone") << QString();
    QTest::newRow("the box edited while the attempt is pending") << u"10.66.66.66"_s;
    QTest::newRow("the box emptied while the attempt is pending") << u""_s;
}

void tst_Connection::panelNamesTheAddressConnectedTo()
{
    QFETCH(QString, edited);
    ServedChat s;
    s.rig.connectTo(s.peer);
    if (!edited.isNull())
        s.rig.view.address = edited;
    QVERIFY(s.peer.accept());
    QVERIFY(s.rig.waitConnected());
    QCOMPARE(s.rig.view.panel, kConnected);
}

void tst_Connection::replacedAttemptNeverReports()
{
    // The first attempt goes to a listener whose queue is full, so its SYN is dropped and it is
    // still pending when the second Connect replaces it with one to a listener that accepts.
    ErrorRecorder errors;
    JammedListener jammed("127.0.0.1");
    QVERIFY2(jammed.jammed(), jammed.error());
    Peer accepting("127.0.0.2");
    QVERIFY2(accepting.listening(), accepting.error());
    const int descriptors = openDescriptors();

    ChatRig rig(jammed.port());
    rig.handle([&] { rig.chat.connectToServer(); });
    pumpFor(300);  // a refusal or a connect would show by now: the attempt is pending
    QVERIFY(!rig.client.active());
    QCOMPARE(errors.messages, QStringList());

    rig.view.address = QStringLiteral("127.0.0.2");
    rig.connectTo(accepting);
    QVERIFY(accepting.accept());
    QVERIFY(rig.waitConnected());
    QCOMPARE(rig.client.port(), accepting.port());
    // The old attempt's descriptor is closed: only the new connection and its peer's end remain.
    QCOMPARE(openDescriptors(), descriptors + 2);

    // Make room in the jammed queue: a live old attempt would complete at its next SYN
    // (retransmitted after 1 s, then 3 s) and report a second connect.
    jammed.drain();
    pumpFor(3500);
    QCOMPARE(jammed.drain(), 0);
    QCOMPARE(rig.view.connects, 1);
    QCOMPARE(errors.messages, QStringList());
    QVERIFY(rig.client.active());
    QCOMPARE(rig.view.panel, QStringLiteral("Connected to 127.0.0.2"));
}

void tst_Connection::disconnectShowsWhatArrivedAsTheLastEntry()
{
    // Bytes that arrived but were not read yet when the user disconnects are shown; left
    // unread, they would also turn the close into a reset that drops the client's last bytes.
    ServedChat s;
    QVERIFY(s.connect());
    s.rig.view.input = QStringLiteral("bye\r\n");
    s.rig.handle([&] { s.rig.chat.inputChanged(); });
    QVERIFY(s.peer.send("last words\r\n"));
    // Arrived, but the loop has not run: no read event yet.
    QVERIFY(spinUntil([&] { return s.rig.client.socket().pendingInput() == 12; }));
    QCOMPARE(s.rig.view.entries, QByteArrayList {">>  bye\r\n"});
    s.rig.handle([&] { s.rig.chat.disconnectFromServer(); });
    QCOMPARE(s.rig.view.entries, (QByteArrayList {">>  bye\r\n", "last words\r\n"}));
    QCOMPARE(s.rig.view.panel, kDisconnected);
    QVERIFY(!s.rig.client.active());
    QCOMPARE(s.peer.readUntilClosed(), QByteArray("bye\r\n"));
    QCOMPARE(s.errors.messages, QStringList());
}

// The program's own figures, on the connection as the system holds it: a dead link ends within
// them (tst_deadlink, under netns.sh, sees it end with the figures shortened).
void tst_Connection::everyConnectionCarriesTheLinksTimeouts()
{
    ServedChat s;
    QVERIFY(s.connect());
    const int fd = socketWithPort(s.peer.clientPort());
    QVERIFY(fd >= 0);
    const platform::LinkTimeouts &want = platform::kLinkTimeouts;
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), want.unacknowledgedMs);
    QCOMPARE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), want.keepaliveIdleS);
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), want.keepaliveIntervalS);
    QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), want.keepaliveProbes);
}

// Each option the system refuses (a figure out of its range stands in for a kernel or a filter
// that forbids it) fails the attempt before it starts, as a socket that cannot be made does:
// "Server Not Available", no attempt pending, nothing at the server. A result left unchecked
// would connect with no time-out at all.
void tst_Connection::aRefusedTimeoutFailsTheAttemptAtOnce_data()
{
    QTest::addColumn<platform::LinkTimeouts>("timeouts");
    const platform::LinkTimeouts good = kShortLinkTimeouts;
    auto with = [&](auto member, int value) {
        platform::LinkTimeouts t = good;
        t.*member = value;
        return t;
    };
    QTest::newRow("TCP_USER_TIMEOUT") << with(&platform::LinkTimeouts::unacknowledgedMs, -1);
    QTest::newRow("TCP_KEEPIDLE") << with(&platform::LinkTimeouts::keepaliveIdleS, 0);
    QTest::newRow("TCP_KEEPINTVL") << with(&platform::LinkTimeouts::keepaliveIntervalS, 0);
    QTest::newRow("TCP_KEEPCNT") << with(&platform::LinkTimeouts::keepaliveProbes, 0);
}

void tst_Connection::aRefusedTimeoutFailsTheAttemptAtOnce()
{
    QFETCH(platform::LinkTimeouts, timeouts);
    setTestLinkTimeouts(timeouts);
    const auto restore = qScopeGuard([] { setTestLinkTimeouts(std::nullopt); });
    ServedChat s;
    const int descriptors = openDescriptors();

    Raised raised;
    try {
        s.rig.client.setPort(s.peer.port());
        s.rig.client.setAddress(u"127.0.0.1"_s);
        s.rig.client.setActive(true);
    } catch (const platform::ESocketError &e) {
        raised = {e.className(), e.errorNumber(), e.api(), e.message()};
    }
    QCOMPARE(raised, socketError(EINVAL, "setsockopt"));
    QVERIFY(!s.rig.client.connecting());
    QCOMPARE(openDescriptors(), descriptors);

    s.rig.handle([&] { s.rig.chat.connectToServer(); });
    QCOMPARE(s.rig.view.serverNotAvailable, 1);
    QVERIFY(!s.rig.client.connecting());
    QCOMPARE(s.rig.view.panel, kDisconnected);
    QCOMPARE(s.errors.messages, QStringList());
}

QTEST_GUILESS_MAIN(tst_Connection)
#include "tst_connection.moc"
