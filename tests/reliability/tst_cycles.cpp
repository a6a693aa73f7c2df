// SPDX-License-Identifier: MIT
// Many connections, one after another: a client that leaks a descriptor, a notifier or a buffer
// per connection shows it here as a count or a resident size that grows with the cycles.

#include "support/chatrig.h"
#include "support/errors.h"
#include "support/peer.h"
#include "support/process.h"

#include <QTest>

namespace {

int cycleCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("CHATCLIENT_CYCLES", &ok);
    return ok && n > 0 ? n : 10000;
}

// One connection: connect, exchange a line each way, disconnect.
bool cycle(ChatRig &rig, Peer &peer)
{
    rig.chat.connectToServer();
    if (!peer.accept() || !pumpUntil([&] { return rig.client.active(); }))
        return false;
    rig.view.input = QStringLiteral("ping\r\n");
    rig.chat.inputChanged();
    if (!peer.send("pong\r\n") || peer.read(6) != "ping\r\n")
        return false;
    if (!pumpUntil(
            [&] { return !rig.view.entries.empty() && rig.view.entries.back() == "pong\r\n"; }))
        return false;
    rig.view.entries.clear();
    rig.view.received.clear();
    rig.chat.disconnectFromServer();
    const bool closed = peer.waitForClose();
    peer.close();
    // The real program deletes retired notifiers from its running loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return closed && !rig.client.active();
}

}  // namespace

class tst_Cycles : public QObject {
    Q_OBJECT

private slots:
    void connectDisconnectCyclesLeakNothing();
};

void tst_Cycles::connectDisconnectCyclesLeakNothing()
{
    ErrorRecorder errors;
    Peer peer("127.0.0.75");
    QVERIFY2(peer.listening(), peer.error());
    ChatRig rig(peer.port());
    rig.view.address = QStringLiteral("127.0.0.75");

    // Warm up first: the first connections fill caches and pools that then stay.
    for (int i = 0; i < 200; ++i)
        QVERIFY(cycle(rig, peer));
    const int descriptorsBefore = openDescriptors();
    const long residentBefore = residentKiB();

    const int cycles = cycleCount();
    for (int i = 0; i < cycles; ++i) {
        if (!cycle(rig, peer))
            QFAIL(qPrintable(QStringLiteral("cycle %1 failed").arg(i)));
    }
    const int descriptorsAfter = openDescriptors();
    const long residentAfter = residentKiB();
    qInfo("%d cycles: descriptors %d -> %d, resident %ld KiB -> %ld KiB", cycles, descriptorsBefore,
          descriptorsAfter, residentBefore, residentAfter);

    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(rig.view.connects, 200 + cycles);
    QCOMPARE(rig.view.disconnects, 200 + cycles);
    QCOMPARE(descriptorsAfter, descriptorsBefore);
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory in quarantine, so the resident size grows with any
    // traffic; its leak checker, at exit, stands in for the comparison here.
    Q_UNUSED(residentBefore);
    Q_UNUSED(residentAfter);
#else
    // The allocator may keep a page or two more or fewer (4 KiB over 10,000 or 30,000 cycles
    // here); anything kept per cycle, even 7 bytes, adds up to more than this over 10,000.
    QVERIFY2(
        residentAfter - residentBefore < 64,
        qPrintable(QStringLiteral("resident grew by %1 KiB").arg(residentAfter - residentBefore)));
#endif
}

QTEST_GUILESS_MAIN(tst_Cycles)
#include "tst_cycles.moc"
