// SPDX-License-Identifier: MIT
#include "platform/log/storecalls.h"

namespace platform::storecalls {

// Passes each call to its namesake in `system` with the same arguments and returns its result as
// it comes, so errno stays as that call left it.
int openNamelessFile(const char *dir)
{
    return system::openNamelessFile(dir);
}

ssize_t writeAt(int fd, const void *data, size_t count, off_t offset)
{
    return system::writeAt(fd, data, count, offset);
}

int writeOut(int fd, off_t offset, off_t count, unsigned flags)
{
    return system::writeOut(fd, offset, count, flags);
}

void *mapFile(int fd, off_t offset, size_t length)
{
    return system::mapFile(fd, offset, length);
}

void *moveMapping(void *from, size_t length, void *to)
{
    return system::moveMapping(from, length, to);
}

int startThread(std::thread &thread, std::function<void()> run)
{
    // Moved, since copying a std::function also copies what it captured.
    return system::startThread(thread, std::move(run));
}

}  // namespace platform::storecalls
