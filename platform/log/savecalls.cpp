// SPDX-License-Identifier: MIT
#include "platform/log/savecalls.h"

#include <unistd.h>

namespace platform::savecalls {

// Hands the arguments on unchanged and returns the system's count, which may be less than `count`,
// or -1 with errno set.
ssize_t copyRange(int from, loff_t *fromOffset, int to, loff_t *toOffset, size_t count)
{
    return ::copy_file_range(from, fromOffset, to, toOffset, count, 0);
}

ssize_t writeAt(int fd, const void *data, size_t count, off_t offset)
{
    return ::pwrite(fd, data, count, offset);
}

}  // namespace platform::savecalls
