// SPDX-License-Identifier: MIT
#include "platform/dispatch.h"

#include <cstdio>

namespace platform {
namespace {

void printException(const Exception &e)
{
    std::fprintf(stderr, "%s: %s\n", e.className(), e.what());
}

ExceptionHandler &currentHandler()
{
    static ExceptionHandler handler = printException;
    return handler;
}

}  // namespace

ExceptionHandler setExceptionHandler(ExceptionHandler handler)
{
    return std::exchange(currentHandler(), handler ? std::move(handler) : printException);
}

void handleException(const Exception &e) noexcept
{
    try {
        currentHandler()(e);
    } catch (...) {
        // A failing error box must not take the loop down with it.
        printException(e);
    }
}

}  // namespace platform
