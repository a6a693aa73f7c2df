// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>

#include <optional>

// A test that links this (the test_clock object library) gets its own definitions of the
// platform's wall clock and tick interval, which it sets here. The clock shows `now` and stands
// still there until it is set again; the timers made from then on start with `milliseconds`.
// nullopt gives the system's clock, or the 1000 ms interval, again.
void setTestClock(std::optional<QDateTime> now);
void setTestTickInterval(std::optional<int> milliseconds);
