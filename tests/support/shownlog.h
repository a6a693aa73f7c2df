// SPDX-License-Identifier: MIT
#pragma once

#include "platform/log/logmemo.h"

// The chat log on its own, `width` by `height` and shown, for tests and benchmarks of the log
// itself. Only a header: a test of the log links the log and nothing of the window.
struct ShownLog : platform::TLogMemo {
    ShownLog(int width, int height)
    {
        resize(width, height);
        show();
    }
};
