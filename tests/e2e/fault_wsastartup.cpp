// SPDX-License-Identifier: MIT
// Links into a build of the program whose socket layer cannot start, in place of the
// platform's own start-up.
#include "platform/net/socketstartup.h"

#include <cerrno>

int platform::startSocketLayer()
{
    return ENOBUFS;
}
