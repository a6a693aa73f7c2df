// SPDX-License-Identifier: MIT
// After a server has gone the client must go quiet: a descriptor left armed at end of stream,
// or a reset socket still watched, makes the loop spin and burn a core while the window looks
// idle.

#include "platform/timer.h"
#include "support/chatrig.h"
#include "support/errors.h"
#include "support/loopwatch.h"
#include "support/peer.h"

#include <QTest>

class tst_Idle : public QObject {
    Q_OBJECT

private slots:
    void noCpuAfterServerHasGone();
};

void tst_Idle::noCpuAfterServerHasGone()
{
    ErrorRecorder errors;
    // One connection for each way a server goes, plus a refused attempt.
    struct Ending {
        const char *name;
        void (Peer::*end)();
    };
    const Ending endings[]
        = {{"reset", &Peer::reset}, {"close", &Peer::close}, {"half-close", &Peer::shutdownWrite}};
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::unique_ptr<ChatRig>> rigs;
    for (const Ending &e : endings) {
        peers.push_back(std::make_unique<Peer>());
        rigs.push_back(std::make_unique<ChatRig>(peers.back()->port()));
        rigs.back()->chat.connectToServer();
        QVERIFY(peers.back()->accept());
        QVERIFY2(pumpUntil([&] { return rigs.back()->client.active(); }), e.name);
        QVERIFY(peers.back()->send("bye\r\n"));
        ((*peers.back()).*e.end)();
    }
    rigs.push_back(std::make_unique<ChatRig>(4500));
    rigs.back()->view.address = QStringLiteral("127.0.0.77");  // nobody listens there
    rigs.back()->chat.connectToServer();
    QVERIFY(pumpUntil([&] {
        for (const auto &rig : rigs) {
            if (rig->client.active())
                return false;
        }
        return errors.messages.size() == 2;  // the reset and the refusal
    }));

    // The clock goes on ticking, as in the window.
    platform::TTimer clock;
    const TickRecorder ticks(clock);

    const double used = idleCpuMilliseconds(10000);
    qInfo("CPU time over 10 idle seconds: %.1f ms (%d clock ticks)", used, ticks.count());
    QVERIFY(ticks.count() >= 5);  // the clock went on: a loop held up elsewhere would not tick
    // A spinning loop would use most of the 10 s; the clock alone needs well under 1%.
    QVERIFY2(used < 200, qPrintable(QStringLiteral("%1 ms").arg(used)));
    QCOMPARE(errors.messages.size(), 2);
}

QTEST_GUILESS_MAIN(tst_Idle)
#include "tst_idle.moc"
