// SPDX-License-Identifier: MIT
// Links into a build of the program that finds no timer left, in place of the platform's own
// source of timers.
#include "platform/systemtimer.h"

bool platform::reserveSystemTimer()
{
    return false;
}
