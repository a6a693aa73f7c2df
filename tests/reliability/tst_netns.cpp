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
    QTest::addColumn<QString>("expected");  // an error box's message, or the dialog

    const QString dialog = QStringLiteral("Server Not Available");
    QTest::newRow("SYN dropped: timed out") << "10.213.0.3"
                                            << "Asynchronous socket error 10060";
    QTest::newRow("ICMP host unreachable") << "10.213.0.4"
                                           << "Asynchronous socket error 10065";
    QTest::newRow("no host on the link") << "10.213.0.9"
                                         << "Asynchronous socket error 10065";
    QTest::newRow("no route to the network") << "10.214.0.1" << dialog;
}

void tst_Netns::unreachableServer()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);

    ErrorRecorder errors;
    ChatRig rig;
    rig.view.address = address;
    QElapsedTimer clock;
    clock.start();
    rig.chat.connectToServer();
    QString answer;
    if (rig.view.serverNotAvailable > 0) {
        answer = QStringLiteral("Server Not Available");
    } else {
        QVERIFY(pumpUntil([&] { return !errors.messages.isEmpty(); }, 30000));
        answer = errors.messages.first();
    }
    qInfo("%s: %s after %.1f s", qPrintable(address), qPrintable(answer),
          double(clock.elapsed()) / 1000);
    pumpFor(100);
    QCOMPARE(answer, expected);
    QCOMPARE(errors.messages.size() + rig.view.serverNotAvailable, 1);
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
    QCOMPARE(errors.messages, QStringList {QStringLiteral("Asynchronous socket error 10065")});
    QCOMPARE(rig.view.serverNotAvailable, 0);
}

QTEST_GUILESS_MAIN(tst_Netns)
#include "tst_netns.moc"
