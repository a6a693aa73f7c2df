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

#include <QTest>

#include <unistd.h>

#include <csignal>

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
// then the reset is reported once and the connection ends.
void tst_Faults::serverEndsInMiddleOfFlood_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("close") << false << scaled(32 << 20) << QStringList();
    QTest::newRow("reset") << true << scaled(16 << 20)
                           << QStringList {QStringLiteral("Asynchronous socket error 10054")};
}

void tst_Faults::serverEndsInMiddleOfFlood()
{
    QFETCH(bool, reset);
    QFETCH(qsizetype, size);
    QFETCH(QStringList, boxes);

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
    QVERIFY(pumpUntil([&] { return rig.disconnects == 1; }, 60000));
    server.join();
    pumpFor(50);
    QCOMPARE(errors.messages, boxes);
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

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
