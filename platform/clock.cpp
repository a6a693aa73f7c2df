// SPDX-License-Identifier: MIT
#include "platform/clock.h"

#include <time.h>

namespace platform {

QDateTime currentDateTime()
{
    return QDateTime::currentDateTime();
}

qint64 currentMSecsSinceEpoch()
{
    // The coarse clock: the time of the last tick of the system's timer (some milliseconds
    // apart), read without asking the clock's hardware, a few nanoseconds.
    timespec now {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0)
        return QDateTime::currentMSecsSinceEpoch();
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int tickInterval()
{
    return 1000;
}

}  // namespace platform
