// SPDX-License-Identifier: MIT
#include "platform/clock.h"

namespace platform {

QDateTime currentDateTime()
{
    return QDateTime::currentDateTime();
}

qint64 currentMSecsSinceEpoch()
{
    return QDateTime::currentMSecsSinceEpoch();
}

int tickInterval()
{
    return 1000;
}

}  // namespace platform
