// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>

namespace platform {

// The wall clock: the local date and time now, as the system gives them. Any layer may ask it
// (the library platform_clock needs Qt Core alone).
QDateTime currentDateTime();
// The same instant as milliseconds since 1970 (UTC): what the log stores for each entry. It reads
// the system's clock alone, where currentDateTime() also works out the local time (QDateTime's
// conversion asks the system for the time zone each time, some microseconds).
qint64 currentMSecsSinceEpoch();

// The interval a TTimer starts with, in milliseconds: 1000.
int tickInterval();

// Both have a file of their own (clock.cpp), so that a test that must see a time of its choice,
// or ticks sooner than once a second, links its own definitions in place of them.

}  // namespace platform
