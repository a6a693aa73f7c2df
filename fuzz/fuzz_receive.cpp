// SPDX-License-Identifier: MIT
// libFuzzer target: the receive path, from the bytes a server sends to the chat log's text,
// with the stream cut into reads at points the fuzzer chooses.

#include "properties.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString why = properties::checkReceive(data, size);
    if (!why.isEmpty()) {
        std::fprintf(stderr, "receive property failed: %s\n", qPrintable(why));
        std::abort();
    }
    return 0;
}
