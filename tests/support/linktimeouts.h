// SPDX-License-Identifier: MIT
#pragma once

#include "platform/net/linktimeouts.h"

#include <optional>

// A test that links this (the test_linktimeouts object library) gets its own definition of the
// figures the client socket gives each connection (platform::linkTimeouts()), which it sets here
// for the sockets made from then on; nullopt gives the program's own (kLinkTimeouts) again.
void setTestLinkTimeouts(std::optional<platform::LinkTimeouts> timeouts);

// The program's figures scaled down fifteen times (4 s, 3 s, 1 s, four probes): a dead link ends
// within seconds, by the same rules.
inline constexpr platform::LinkTimeouts kShortLinkTimeouts {
    .unacknowledgedMs = platform::kLinkTimeouts.unacknowledgedMs / 15,
    .keepaliveIdleS = platform::kLinkTimeouts.keepaliveIdleS / 15,
    .keepaliveIntervalS = platform::kLinkTimeouts.keepaliveIntervalS / 15,
    .keepaliveProbes = platform::kLinkTimeouts.keepaliveProbes,
};
