// SPDX-License-Identifier: MIT
#include "platform/dispatch.h"
#include "platform/timer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

using platform::TTimer;

class TimerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ticksOnceASecondFromTheBindingOfItsHandler();
    void aLateTickIsNotRepeated();
    void goesOnTickingAfterItsHandlerThrows();

private:
    platform::ExceptionHandler m_previous;
};

void TimerTest::init()
{
    m_previous = platform::setExceptionHandler(nullptr);
}

void TimerTest::cleanup()
{
    platform::setExceptionHandler(m_previous);
}

void TimerTest::ticksOnceASecondFromTheBindingOfItsHandler()
{
    TTimer timer;
    QVERIFY(timer.enabled());
    QCOMPARE(timer.interval(), 1000);

    struct Counter {
        int ticks = 0;
        void onTimer(QObject *) { ++ticks; }
    } counter;
    QElapsedTimer sinceBinding;
    sinceBinding.start();
    timer.bindOnTimer(&counter, &Counter::onTimer);
    QTRY_COMPARE_WITH_TIMEOUT(counter.ticks, 1, 5000);
    // A coarse timer may fire up to 5% early.
    QVERIFY2(sinceBinding.elapsed() >= 940, qPrintable(QString::number(sinceBinding.elapsed())));
}

void TimerTest::aLateTickIsNotRepeated()
{
    TTimer timer;
    timer.setInterval(100);
    struct Counter {
        int ticks = 0;
        void onTimer(QObject *) { ++ticks; }
    } counter;
    timer.bindOnTimer(&counter, &Counter::onTimer);

    // The loop is held up for more than five intervals: one tick is pending, not five.
    QThread::msleep(550);
    QTest::qWait(40);
    QCOMPARE(counter.ticks, 1);
}

void TimerTest::goesOnTickingAfterItsHandlerThrows()
{
    QStringList shown;
    platform::setExceptionHandler(
        [&shown](const platform::Exception &e) { shown.append(e.message()); });
    TTimer timer;
    timer.setInterval(20);
    struct Thrower {
        void onTimer(QObject *) { throw platform::Exception(QStringLiteral("tick failed")); }
    } thrower;
    timer.bindOnTimer(&thrower, &Thrower::onTimer);

    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 3, 5000);
    QCOMPARE(shown.first(), u"tick failed"_qs);
}

QTEST_GUILESS_MAIN(TimerTest)
#include "tst_timer.moc"
