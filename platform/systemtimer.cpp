// SPDX-License-Identifier: MIT
#include "platform/systemtimer.h"

namespace platform {

// Qt's timers on this system are not drawn from a fixed supply.
bool reserveSystemTimer()
{
    return true;
}

}  // namespace platform
