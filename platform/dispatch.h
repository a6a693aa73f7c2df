// SPDX-License-Identifier: MIT
#pragma once

#include "platform/exception.h"

#include <functional>
#include <utility>

namespace platform {

// What happens to an exception that leaves an event handler. The application object installs
// the standard error box; tests install a recorder. Returns the previous handler.
using ExceptionHandler = std::function<void(const Exception &)>;
ExceptionHandler setExceptionHandler(ExceptionHandler handler);

// Hands an exception that left a handler to the installed exception handler.
void handleException(const Exception &e) noexcept;

// Every event handler runs through here: whatever it throws is shown, and the loop goes on.
// No exception ever crosses a Qt frame.
template <class F> void dispatch(F &&handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (const Exception &e) {
        handleException(e);
    } catch (const std::exception &e) {
        handleException(Exception(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        handleException(Exception(QString()));
    }
}

// A component's event: at most one bound handler, always called through dispatch().
template <class... Args> class Event {
public:
    template <class Object, class Method> void bind(Object *object, Method method)
    {
        m_handler = [object, method](Args... args) { (object->*method)(args...); };
    }
    void bind(std::function<void(Args...)> handler) { m_handler = std::move(handler); }
    bool isBound() const { return bool(m_handler); }

    void fire(Args... args) const
    {
        if (m_handler) {
            // Copy first: the handler may rebind the event or destroy its owner's state.
            auto handler = m_handler;
            dispatch([&] { handler(args...); });
        }
    }

private:
    std::function<void(Args...)> m_handler;
};

}  // namespace platform
