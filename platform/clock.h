// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>

namespace platform {

// The wall clock: the local date and time now, as the system gives them. Any layer may ask it
// (the library platform_clock needs Qt Core alone).
QDateTime currentDateTime();

// The interval a TTimer starts with, in milliseconds: 1000.
int tickInterval();

// Both have a file of their own (clock.cpp), so that a test that must see a time of its choice,
// or ticks sooner than once a second, links its own definitions in place of them.

}  // namespace platform
