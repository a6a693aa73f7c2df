// SPDX-License-Identifier: MIT
// What the user may type in the address box: each text gives one clear outcome (the dialog at
// once, the error box later, or a connection), never a name lookup and never a crash.

#include "support/chatrig.h"
#include "support/errors.h"
#include "support/peer.h"
#include "support/process.h"

#include <QTest>

#include <netdb.h>

#include <atomic>

namespace {
std::atomic<int> g_lookups {0};
}

// The resolver's entry points, taken over for this test: the client must never call them,
// whatever the address box holds.
extern "C" int getaddrinfo(const char *, const char *, const addrinfo *, addrinfo **)
{
    ++g_lookups;
    return EAI_FAIL;
}

extern "C" hostent *gethostbyname(const char *)
{
    ++g_lookups;
    return nullptr;
}

extern "C" hostent *gethostbyname2(const char *, int)
{
    ++g_lookups;
    return nullptr;
}

class tst_AddressBox : public QObject {
    Q_OBJECT

private slots:
    void addressBoxText_data();
    void addressBoxText();
};

void tst_AddressBox::addressBoxText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("outcome");

    // Text that is not four decimal numbers goes to 255.255.255.255, which the system refuses
    // at once as an unreachable network.
    const QString dialog = QStringLiteral("dialog");
    QTest::newRow("empty") << QString() << dialog;
    QTest::newRow("blanks") << QStringLiteral("   ") << dialog;
    QTest::newRow("host name") << QStringLiteral("localhost") << dialog;
    QTest::newRow("number above 255") << QStringLiteral("999.1.1.1") << dialog;
    QTest::newRow("three parts") << QStringLiteral("1.2.3") << dialog;
    QTest::newRow("trailing dot") << QStringLiteral("127.0.0.76.") << dialog;
    QTest::newRow("blank after the address") << QStringLiteral("127.0.0.76 ") << dialog;
    QTest::newRow("10,000 characters") << QString(10000, u'7') << dialog;
    QTest::newRow("10,000 characters after an address")
        << QStringLiteral("127.0.0.76") + QString(9990, u'0') << dialog;
    QTest::newRow("full-width digits") << QStringLiteral("１２７.０.０.１") << dialog;
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("١٢٧.٠.٠.١") << dialog;
    QTest::newRow("emoji") << QStringLiteral("127.0.0.\U0001F600") << dialog;
    QTest::newRow("zero character") << QStringLiteral("127.0.0.76") + QChar(0) << dialog;
    QTest::newRow("dotted decimal") << QStringLiteral("127.0.0.76") << "connected";
    QTest::newRow("upper bound") << QStringLiteral("255.255.255.255") << dialog;
}

void tst_AddressBox::addressBoxText()
{
    QFETCH(QString, text);
    QFETCH(QString, outcome);

    Peer server("127.0.0.76", 4500);
    QVERIFY2(server.listening(), server.error());
    ErrorRecorder errors;
    const int descriptors = openDescriptors();
    {
        ChatRig rig;
        rig.view.address = text;
        g_lookups = 0;
        rig.chat.connectToServer();
        QCOMPARE(rig.client.address(), text);
        if (outcome == u"dialog") {
            QCOMPARE(rig.view.serverNotAvailable, 1);
            QVERIFY(!rig.client.active());
        } else {
            QVERIFY(server.accept());
            QVERIFY(pumpUntil([&] { return rig.client.active(); }));
            QCOMPARE(rig.view.panel, QStringLiteral("Connected to ") + text);
        }
        pumpFor(50);
        QCOMPARE(errors.messages, QStringList());
        QCOMPARE(g_lookups.load(), 0);
    }
    server.close();
    QCOMPARE(openDescriptors(), descriptors);
}

QTEST_GUILESS_MAIN(tst_AddressBox)
#include "tst_addressbox.moc"
