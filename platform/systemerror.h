// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// How a system call failed: its errno and its name (a string literal). No failure when `number`
// is 0. Only a header, so that layers below the platform's core (the log's text) use it too.
struct SystemError {
    int number = 0;
    const char *api = nullptr;

    explicit operator bool() const { return number != 0; }
};

}  // namespace platform
