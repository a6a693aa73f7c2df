// SPDX-License-Identifier: MIT
// The real window on a link whose server stopped answering: netns.sh runs this test inside a
// network namespace of its own, its server listening in the peer namespace at 10.213.0.2, whose
// firewall then drops every packet between the two, as a pulled cable or a suspended laptop
// does. The socket's figures are the program's scaled down fifteen times (kShortLinkTimeouts), so
// that the end comes in seconds by the same rules. Linux alone would retransmit a message for
// some fifteen minutes, and never notice an idle link.

#include "support/errors.h"
#include "support/linktimeouts.h"
#include "support/peer.h"
#include "support/testwindow.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const char kServer[] = "10.213.0.2";

QByteArray serverNamespace()
{
    return qgetenv("CHATCLIENT_NETNS_PEER");
}

// A server listening on kServer:4500 in the peer namespace: a socket made there stays there,
// while the test and the window go on in their own.
std::unique_ptr<Peer> serverThere()
{
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(("/run/netns/" + serverNamespace()).constData(), O_RDONLY | O_CLOEXEC);
    std::unique_ptr<Peer> server;
    if (own >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
        server = std::make_unique<Peer>(kServer, 4500);
        if (::setns(own, CLONE_NEWNET) != 0)
            qFatal("cannot go back to the test's own network namespace: %s", strerror(errno));
    }
    for (const int fd : {own, there}) {
        if (fd >= 0)
            ::close(fd);
    }
    return server;
}

// Runs nft in the peer namespace with `script` on its input; true when it succeeded.
bool nftThere(const QByteArray &script)
{
    QProcess nft;
    nft.start(u"ip"_s,
              {u"netns"_s, u"exec"_s, QString::fromLocal8Bit(serverNamespace()), u"nft"_s, u"-f"_s,
               u"-"_s});
    nft.write(script);
    nft.closeWriteChannel();
    return nft.waitForFinished(30000) && nft.exitStatus() == QProcess::NormalExit
        && nft.exitCode() == 0;
}

// Every packet between the test's namespace (10.213.0.1) and the server's dropped, both ways.
bool dropTheLink()
{
    return nftThere(
        "table inet deadlink {\n"
        "  chain input { type filter hook input priority -10; ip saddr 10.213.0.1 drop; }\n"
        "  chain output { type filter hook output priority -10; ip daddr 10.213.0.1 drop; }\n"
        "}\n");
}

void restoreTheLink()
{
    nftThere("delete table inet deadlink\n");
}

// The keepalive probes the kernel has sent from the test's namespace (TcpExt's TCPKeepAlive).
qint64 keepaliveProbes()
{
    QFile file(u"/proc/thread-self/net/netstat"_s);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> names = lines[i].split(' ');
        const QList<QByteArray> values = lines[i + 1].split(' ');
        if (names.value(0) != "TcpExt:" || values.value(0) != "TcpExt:")
            continue;
        const qsizetype at = names.indexOf("TCPKeepAlive");
        return at > 0 ? values.value(at).toLongLong() : -1;
    }
    return -1;
}

// The window connected to a server in the peer namespace, and what reached the error box.
struct LinkedWindow {
    // False when the window did not connect.
    bool connect() { return server && window.exposed() && window.connectTo(*server); }

    ErrorRecorder errors;
    const std::unique_ptr<Peer> server = serverThere();
    TestWindow window;
    TForm1 &form = *window;
};

}  // namespace

class tst_DeadLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { setTestLinkTimeouts(kShortLinkTimeouts); }
    void cleanup() { setTestLinkTimeouts(std::nullopt); }
    void aDeadLinkEndsAsAResetDoes_data();
    void aDeadLinkEndsAsAResetDoes();
    void aLiveIdleServerSeesOnlyTcpsProbes();
};

void tst_DeadLink::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("CHATCLIENT_NETNS") || serverNamespace().isEmpty())
        QSKIP("needs the namespaces that netns.sh sets up; run it through netns.sh");
    QVERIFY(keepaliveProbes() >= 0);
}

namespace {

// What the user does once the link is dead.
enum class Then {
    Nothing,  // keepalive finds the server gone
    Type,  // a message whose bytes are never acknowledged (TCP_USER_TIMEOUT)
    Paste,  // more than the system's buffers take: the rest waits in the socket
    TypeAfterTheEnd,  // the link ended before the loop saw it: the send meets the time-out
};

}  // namespace

Q_DECLARE_METATYPE(Then)

void tst_DeadLink::aDeadLinkEndsAsAResetDoes_data()
{
    QTest::addColumn<Then>("then");
    QTest::newRow("idle") << Then::Nothing;
    QTest::newRow("a message waiting for its acknowledgement") << Then::Type;
    QTest::newRow("a paste waiting in the socket") << Then::Paste;
    QTest::newRow("Enter once the link ended, before the loop saw it") << Then::TypeAfterTheEnd;
}

void tst_DeadLink::aDeadLinkEndsAsAResetDoes()
{
    QFETCH(Then, then);
    LinkedWindow w;
    QVERIFY(w.connect());
    TForm1 &form = w.form;
    QCOMPARE(form.StatusBar1->Panels(1).text(), u"Connected to 10.213.0.2"_s);
    const auto type = [&] {
        form.Memo2->setFocus();
        QTest::keyClicks(form.Memo2, u"hello-echo-1"_s);
        QTest::keyClick(form.Memo2, Qt::Key_Return);
    };

    const auto restore = qScopeGuard(restoreTheLink);
    QVERIFY(dropTheLink());
    QElapsedTimer clock;
    clock.start();
    const qint64 probes = keepaliveProbes();
    if (then == Then::Type) {
        type();
        QCOMPARE(form.client1->socket().pendingOutput(), 0);  // the system took it
    } else if (then == Then::Paste) {
        QString large;
        for (int i = 0; large.size() < (8 << 20); ++i)
            large += u"line %1 of a paste larger than the system's buffers\r\n"_s.arg(i);
        QApplication::clipboard()->setText(large);
        form.Memo2->paste();
        QVERIFY(form.client1->socket().pendingOutput() > 0);
    } else if (then == Then::TypeAfterTheEnd) {
        // The kernel gives up on the idle link while the loop does not run.
        QVERIFY(waitForHangUp(w.server->clientPort(), 90000));
        QVERIFY(form.client1->active());
        type();
    }
    QVERIFY(pumpUntil([&] { return !form.client1->active(); }, 90000));
    qInfo("the connection ended %.1f s after the link went, %lld keepalive probes sent",
          double(clock.elapsed()) / 1000, keepaliveProbes() - probes);

    // The box and the panel of a connection that fails later, as for a reset: the dispatcher
    // showed the box as the socket closed, in the same event.
    QCOMPARE(w.errors.messages, QStringList {u"Asynchronous socket error 10060"_s});
    QCOMPARE(w.errors.raised, QList<Raised> {socketError(ETIMEDOUT)});
    QCOMPARE(form.StatusBar1->Panels(1).text(), u"Disconnected"_s);
    // With bytes in flight TCP sends no probe: the user time-out ended it. Idle, the probes did.
    if (then == Then::Type || then == Then::Paste)
        QCOMPARE(keepaliveProbes(), probes);
    else
        QVERIFY(keepaliveProbes() > probes);
}

// A live server answers each probe from its TCP: the connection stays, the server reads no byte
// of them, and what the user sends afterwards is the first thing it reads.
void tst_DeadLink::aLiveIdleServerSeesOnlyTcpsProbes()
{
    LinkedWindow w;
    QVERIFY(w.connect());
    TForm1 &form = w.form;

    // As many probes answered as would end the link unanswered, and well past its user time-out.
    const qint64 probes = keepaliveProbes();
    QVERIFY(pumpUntil(
        [&] { return keepaliveProbes() >= probes + kShortLinkTimeouts.keepaliveProbes; }, 90000));
    QVERIFY(form.client1->active());
    QCOMPARE(w.errors.messages, QStringList());
    QCOMPARE(form.StatusBar1->Panels(1).text(), u"Connected to 10.213.0.2"_s);

    form.Memo2->setFocus();
    QTest::keyClicks(form.Memo2, u"still here"_s);
    QTest::keyClick(form.Memo2, Qt::Key_Return);
    QCOMPARE(w.server->read(12), QByteArray("still here\r\n"));
    QVERIFY(w.server->send("welcome back\r\n"));
    QVERIFY(pumpUntil([&] { return form.Memo1->text().contains(u"welcome back"_s); }));
    QCOMPARE(w.errors.messages, QStringList());
}

QTEST_MAIN(tst_DeadLink)
#include "tst_deadlink.moc"
