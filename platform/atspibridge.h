// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// Makes every call of the AT-SPI text interface answer. Qt 6.4's bridge answers GetBoundedRanges
// (the text within a rectangle, which a magnifier or a review cursor asks for) with a list type
// it never registers with Qt D-Bus: the reply cannot be written, none is sent, and the caller
// waits for the bus's timeout, on every text control. This registers a D-Bus type for that
// list, so the call answers at once. Call it once the application object exists, before the
// accessibility bus is first answered.
void answerEveryTextCall();

}  // namespace platform
