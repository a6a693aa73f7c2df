// SPDX-License-Identifier: MIT
#include "platform/log/storecalls.h"

namespace platform::storecalls {

int openNamelessFile(const char *dir)
{
    return system::openNamelessFile(dir);
}

int setFileSize(int fd, off_t size)
{
    return system::setFileSize(fd, size);
}

ssize_t writeAt(int fd, const void *data, size_t count, off_t offset)
{
    return system::writeAt(fd, data, count, offset);
}

int writeOut(int fd, off_t offset, off_t count, unsigned flags)
{
    return system::writeOut(fd, offset, count, flags);
}

void *mapFileAt(void *at, size_t length, int fd, off_t offset)
{
    return system::mapFileAt(at, length, fd, offset);
}

int protect(void *at, size_t length, int protection)
{
    return system::protect(at, length, protection);
}

int dropPages(void *at, size_t length)
{
    return system::dropPages(at, length);
}

int startThread(std::thread &thread, std::function<void()> run)
{
    return system::startThread(thread, std::move(run));
}

}  // namespace platform::storecalls
