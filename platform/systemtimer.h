// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// Takes one of the system's timers for a TTimer: false when none is left. It has a file of its
// own (systemtimer.cpp), so that a build of the program that finds no timer links its own
// definition in place of it.
bool reserveSystemTimer();

}  // namespace platform
