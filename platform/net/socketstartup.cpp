// SPDX-License-Identifier: MIT
#include "platform/net/socketstartup.h"

namespace platform {

// Sockets on this system need no start-up.
int startSocketLayer()
{
    return 0;
}

}  // namespace platform
