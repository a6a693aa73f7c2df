// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// Makes assistive technology see every TLogMemo as read-only multi-line text that it can read
// by ranges, lines and words, with the caret and the selection. Calling it again does nothing.
void installLogMemoAccessibility();

}  // namespace platform
