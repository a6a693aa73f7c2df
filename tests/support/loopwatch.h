// SPDX-License-Identifier: MIT
#pragma once

#include "platform/timer.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <vector>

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

// Runs a real event loop for `ms`, as the program runs it, and returns the CPU time this process
// used meanwhile, in milliseconds. A test's own waiting would sleep between rounds and hide a
// loop that spins.
double idleCpuMilliseconds(int ms);

// Binds itself as `timer`'s tick handler, which arms it, and notes when each tick came, in
// milliseconds since then.
class TickRecorder {
public:
    explicit TickRecorder(platform::TTimer &timer);

    int count() const { return int(times.size()); }
    // The longest time without a tick up to now, counting from the binding.
    qint64 longestGapMs() const;
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    std::vector<qint64> times;

private:
    void tick(QObject *) { times.push_back(m_clock.elapsed()); }

    QElapsedTimer m_clock;
};
