// SPDX-License-Identifier: MIT
#include "support/linktimeouts.h"

namespace {

std::optional<platform::LinkTimeouts> &testTimeouts()
{
    static std::optional<platform::LinkTimeouts> timeouts;
    return timeouts;
}

}  // namespace

void setTestLinkTimeouts(std::optional<platform::LinkTimeouts> timeouts)
{
    testTimeouts() = timeouts;
}

// Linked in place of the platform's own, which gives kLinkTimeouts.
platform::LinkTimeouts platform::linkTimeouts()
{
    return testTimeouts().value_or(kLinkTimeouts);
}
