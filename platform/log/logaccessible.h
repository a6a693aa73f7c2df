// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace platform {

// Makes assistive technology see every TLogMemo as read-only multi-line text that it can read
// by ranges, lines and words, with the caret and the selection. Calling it again does nothing.
void installLogMemoAccessibility();

// The text attribute that says when an entry arrived, as its run of attributes holds it:
// "arrived:" and the local time in ISO 8601's basic form, to the millisecond, with its offset
// from UTC ("arrived:20261224T200129.250+0100;").
QString entryTimeAttribute(qint64 msecs);

}  // namespace platform
