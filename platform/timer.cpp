// SPDX-License-Identifier: MIT
#include "platform/timer.h"

#include "platform/clock.h"
#include "platform/systemtimer.h"

namespace platform {

TTimer::TTimer(QObject *parent)
    : QObject(parent)
{
    if (!reserveSystemTimer())
        throw EOutOfResources(QStringLiteral("Not enough timers available"));
    m_timer.setInterval(tickInterval());
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer.fire(this); });
}

void TTimer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    update();
}

void TTimer::setInterval(int milliseconds)
{
    m_timer.setInterval(milliseconds);
    update();
}

void TTimer::update()
{
    // A QTimer with interval 0 would fire on every pass of the event loop, so 0 counts as off
    // here. start() on a running timer begins its interval anew, so a setter call also postpones
    // the next tick.
    if (m_enabled && m_timer.interval() > 0 && OnTimer.isBound())
        m_timer.start();
    else
        m_timer.stop();
}

}  // namespace platform
