// SPDX-License-Identifier: MIT
// libFuzzer target: the address box's text through the address parser.

#include "properties.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString why = properties::checkAddress(data, size);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "address property failed: %s\n", qPrintable(why));
        std::abort();
    }
    return 0;
}
