// SPDX-License-Identifier: MIT
#include "platform/net/linktimeouts.h"

namespace platform {

LinkTimeouts linkTimeouts()
{
    return kLinkTimeouts;
}

}  // namespace platform
