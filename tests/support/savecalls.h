// SPDX-License-Identifier: MIT
#pragma once

// The save's system calls (platform/log/savecalls.h) as a test holds them: linked in place of
// the platform's, each is the system's own, but waits while the gate is held. A save held there
// is caught in the middle, with its temporary file made, for as long as the test needs.
namespace savegate {

void hold();
void release();
// Whether a save has come to the gate since it was last held.
bool reached();

}  // namespace savegate
