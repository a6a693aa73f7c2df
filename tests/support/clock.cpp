// SPDX-License-Identifier: MIT
#include "support/clock.h"

#include "platform/clock.h"

namespace {

std::optional<QDateTime> &testNow()
{
    static std::optional<QDateTime> now;
    return now;
}

std::optional<int> &testInterval()
{
    static std::optional<int> interval;
    return interval;
}

}  // namespace

void setTestClock(std::optional<QDateTime> now)
{
    testNow() = std::move(now);
}

void setTestTickInterval(std::optional<int> milliseconds)
{
    testInterval() = milliseconds;
}

// Linked in place of the platform's own, which read the system's clock and give 1000 ms.
QDateTime platform::currentDateTime()
{
    return testNow().value_or(QDateTime::currentDateTime());
}

qint64 platform::currentMSecsSinceEpoch()
{
    return testNow() ? testNow()->toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

int platform::tickInterval()
{
    return testInterval().value_or(1000);
}
