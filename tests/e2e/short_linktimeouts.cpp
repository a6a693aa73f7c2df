// SPDX-License-Identifier: MIT
// Links into a build of the program whose figures for a dead link are fifteen times shorter, in
// place of the platform's own, so that a test of the real program sees a dead link end in
// seconds, by the same rules.
#include "support/linktimeouts.h"

platform::LinkTimeouts platform::linkTimeouts()
{
    return kShortLinkTimeouts;
}
