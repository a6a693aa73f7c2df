// SPDX-License-Identifier: MIT
#include "support/loopwatch.h"

#include "support/process.h"

#include <QEventLoop>

#include <algorithm>

// Measures how promptly the event loop serves timers and what CPU time it uses when idle.
// LoopWatch keeps only the longest gap, while TickRecorder keeps every tick's time and works out
// gaps on request.
LoopWatch::LoopWatch(int intervalMs, std::function<bool()> counting)
    : m_counting(std::move(counting))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const double gap = double(m_clock.nsecsElapsed()) / 1e6;
        // Restarted for uncounted gaps too, so none runs into the next.
        m_clock.restart();
        ++m_ticks;
        if (!m_counting || m_counting())
            m_longest = std::max(m_longest, gap);
    });
    m_clock.start();
    m_timer.start(intervalMs);
}

double idleCpuMilliseconds(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    const double before = cpuMilliseconds();
    loop.exec();
    return cpuMilliseconds() - before;
}

TickRecorder::TickRecorder(platform::TTimer &timer)
{
    m_clock.start();
    timer.bindOnTimer(this, &TickRecorder::tick);
}

qint64 TickRecorder::longestGapMs() const
{
    qint64 longest = 0;
    qint64 last = 0;
    for (const qint64 t : times) {
        longest = std::max(longest, t - last);
        last = t;
    }
    // The unfinished gap counts as well: ticks at 100 and 150, asked at 400, give 250.
    return std::max(longest, elapsedMs() - last);
}
