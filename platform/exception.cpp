// SPDX-License-Identifier: MIT
#include "platform/exception.h"

namespace platform {

// NOTE: noinline keeps the return address that of the code constructing the exception, so the
// start-up failure box can say where the failure was raised.
__attribute__((noinline)) Exception::Exception(QString message, int errorNumber, const char *api)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
    , m_raisedAt(__builtin_return_address(0))
    , m_errorNumber(errorNumber)
    , m_api(api)
{}

}  // namespace platform
