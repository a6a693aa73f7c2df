// SPDX-License-Identifier: MIT
#include "support/loopwatch.h"

#include <algorithm>

LoopWatch::LoopWatch(int intervalMs, std::function<bool()> counting)
    : m_counting(std::move(counting))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        const double gap = double(m_clock.nsecsElapsed()) / 1e6;
        m_clock.restart();
        ++m_ticks;
        if (!m_counting || m_counting())
            m_longest = std::max(m_longest, gap);
    });
    m_clock.start();
    m_timer.start(intervalMs);
}
