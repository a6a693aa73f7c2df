// SPDX-License-Identifier: MIT
// Timeouts and unreachable hosts for real: netns.sh runs this test inside a network namespace
// of its own, beside a peer namespace whose hosts drop or reject the client's SYNs. Each fault
// must end in the one answer the connection's state table gives for it, and the test says which
// answer the system gave.

#include "support/chatrig.h"
#include "support/errors.h"
#include "support/peer.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>

class tst_Netns : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void unreachableServer_data();
    void unreachableServer();
    void replacedPendingAttemptNeverTimesOut();
};

void tst_Netns::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CHATCLIENT_NETNS"))
        QSKIP("needs the namespaces that netns.sh sets up; run it through netns.sh");
}

void tst_Netns::unreachableServer_data()
{
    QTest::addColumn<QString>("address");
    // The error the attempt reports later, or 0: "Server Not Available" at once.
    QTest::addColumn<int>("error");

    QTest::newRow("SYN dropped: timed out") << "10.213.0.3" << ETIMEDOUT;
    QTest::newRow("ICMP host unreachable") << "10.213.0.4" << EHOSTUNREACH;
    QTest::newRow("no host on the link") << "10.213.0.9" << EHOSTUNREACH;
    QTest::newRow("no route to the network") << "10.214.0.1" << 0;
}

void tst_Netns::unreachableServer()
{
    QFETCH(QString, address);
    QFETCH(int, error);

    ErrorRecorder errors;
    ChatRig rig;
    rig.view.address = address;
    QElapsedTimer clock;
    clock.start();
    rig.chat.connectToServer();
    if (rig.view.serverNotAvailable == 0)
        QVERIFY(pumpUntil([&] { return !errors.raised.isEmpty(); }, 30000));
    qInfo("%s: %s after %.1f s", qPrintable(address),
          errors.raised.isEmpty() ? "Server Not Available"
                                  : describe(errors.raised.first()).constData(),
          double(clock.elapsed()) / 1000);
    pumpFor(100);
    if (error == 0) {
        QCOMPARE(rig.view.serverNotAvailable, 1);
        QCOMPARE(errors.raised, QList<Raised>());
    } else {
        QCOMPARE(rig.view.serverNotAvailable, 0);
        QCOMPARE(errors.raised, QList<Raised> {socketError(error)});
    }
    QVERIFY(!rig.client.active());
    QCOMPARE(rig.view.connects, 0);
    QCOMPARE(rig.view.panel, QStringLiteral("Disconnected"));
}

void tst_Netns::replacedPendingAttemptNeverTimesOut()
{
    // The first attempt goes to a host that drops SYNs and would time out after about 3 s. A
    // new Connect replaces it at once; only the new attempt's outcome may ever show.
    ErrorRecorder errors;
    ChatRig rig;
    rig.view.address = QStringLiteral("10.213.0.3");
    rig.chat.connectToServer();
    pumpFor(200);
    QCOMPARE(errors.messages, QStringList());

    rig.view.address = QStringLiteral("10.213.0.4");
    rig.chat.connectToServer();
    pumpFor(5000);
    QCOMPARE(errors.raised, QList<Raised> {socketError(EHOSTUNREACH)});
    QCOMPARE(rig.view.serverNotAvailable, 0);
}

QTEST_GUILESS_MAIN(tst_Netns)
#include "tst_netns.moc"
