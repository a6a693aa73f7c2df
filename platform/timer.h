// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"

#include <QObject>
#include <QTimer>

namespace platform {

// A repeating timer, enabled with a 1000 ms interval (tickInterval()). It is armed as soon as
// its handler is bound. Late ticks do not queue up: at most one is pending at a time.
class TTimer : public QObject {
public:
    // Throws EOutOfResources "Not enough timers available" when no timer can be had.
    explicit TTimer(QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int interval() const { return m_timer.interval(); }
    void setInterval(int milliseconds);

    // Binds the tick handler and arms the timer.
    template <class Object, class Method> void bindOnTimer(Object *object, Method method)
    {
        OnTimer.bind(object, method);
        update();
    }

private:
    void update();

    Event<QObject *> OnTimer;
    QTimer m_timer;
    bool m_enabled = true;
};

}  // namespace platform
