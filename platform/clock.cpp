// SPDX-License-Identifier: MIT
#include "platform/clock.h"

namespace platform {

QDateTime currentDateTime()
{
    return QDateTime::currentDateTime();
}

int tickInterval()
{
    return 1000;
}

}  // namespace platform
