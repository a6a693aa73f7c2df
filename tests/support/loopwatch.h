// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Notes the longest time the event loop went without running a precise timer of `intervalMs`:
// how long the loop was held up. Only gaps that end while `counting` holds count (all of them
// when it is not given).
class LoopWatch {
public:
    explicit LoopWatch(int intervalMs, std::function<bool()> counting = {});

    double longestGapMs() const { return m_longest; }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::function<bool()> m_counting;
    double m_longest = 0;
    int m_ticks = 0;
};
