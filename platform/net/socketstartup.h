// SPDX-License-Identifier: MIT
#pragma once

namespace platform {

// Starts the system's socket layer: 0, or the errno it failed with. It has a file of its own
// (socketstartup.cpp), so that a build of the program whose socket layer cannot start links
// its own definition in place of it.
int startSocketLayer();

}  // namespace platform
