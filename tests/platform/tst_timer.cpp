// SPDX-License-Identifier: MIT
#include "platform/timer.h"
#include "support/errors.h"
#include "support/loopwatch.h"

#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

using platform::TTimer;

// Runs a timer on a real event loop and checks its default settings, its behaviour after the loop
// was blocked, and its survival of a throwing handler. Each test binds a handler and then lets the
// loop run, since ticks are delivered only from there.
class TimerTest : public QObject {
    Q_OBJECT

private slots:
    void ticksOnceASecondFromTheBindingOfItsHandler();
    void aLateTickIsNotRepeated();
    void goesOnTickingAfterItsHandlerThrows();
};

void TimerTest::ticksOnceASecondFromTheBindingOfItsHandler()
{
    TTimer timer;
    QVERIFY(timer.enabled());
    QCOMPARE(timer.interval(), 1000);

    const TickRecorder ticks(timer);
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 1, 5000);
    // A coarse timer may fire up to 5% early.
    QVERIFY2(ticks.times.front() >= 940, qPrintable(QString::number(ticks.times.front())));
}

void TimerTest::aLateTickIsNotRepeated()
{
    TTimer timer;
    timer.setInterval(100);
    const TickRecorder ticks(timer);

    // The loop is held up for more than five intervals: one tick is pending, not five. Ticks
    // made up for the missed intervals would come one right after another; the next real one
    // comes an interval after the late one, however long the loop then takes to run it.
    QThread::msleep(550);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 60000);
    QVERIFY2(ticks.times[0] >= 550, qPrintable(QString::number(ticks.times[0])));
    QVERIFY2(ticks.times[1] - ticks.times[0] >= 50,
             qPrintable(u"%1 then %2"_s.arg(ticks.times[0]).arg(ticks.times[1])));
}

void TimerTest::goesOnTickingAfterItsHandlerThrows()
{
    ErrorRecorder errors;
    TTimer timer;
    timer.setInterval(20);
    struct Thrower {
        void onTimer(QObject *) { throw platform::Exception(QStringLiteral("tick failed")); }
    } thrower;
    timer.bindOnTimer(&thrower, &Thrower::onTimer);

    QTRY_VERIFY_WITH_TIMEOUT(errors.messages.size() >= 3, 5000);
    QCOMPARE(errors.messages.first(), u"tick failed"_s);
}

QTEST_GUILESS_MAIN(TimerTest)
#include "tst_timer.moc"
