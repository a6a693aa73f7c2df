// SPDX-License-Identifier: MIT
// Links into a build of the program whose socket layer cannot start.
#include "platform/net/clientsocket.h"

#include <cerrno>

static const bool g_injected = (platform::testing::setSocketStartupError(ENOBUFS), true);
