// SPDX-License-Identifier: MIT
// Links into a build of the program that finds no timer left.
#include "platform/timer.h"

static const bool g_injected = (platform::testing::setTimersAvailable(false), true);
