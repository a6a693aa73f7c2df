// SPDX-License-Identifier: MIT
#include "platform/log/storecalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <system_error>

namespace platform::storecalls::system {

int openNamelessFile(const char *dir)
{
    // O_EXCL: the file can never be given a name later.
    return ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
}

int setFileSize(int fd, off_t size)
{
    return ::ftruncate(fd, size);
}

ssize_t writeAt(int fd, const void *data, size_t count, off_t offset)
{
    return ::pwrite(fd, data, count, offset);
}

int writeOut(int fd, off_t offset, off_t count, unsigned flags)
{
    return ::sync_file_range(fd, offset, count, flags);
}

void *mapFileAt(void *at, size_t length, int fd, off_t offset)
{
    return ::mmap(at, length, PROT_NONE, MAP_PRIVATE | MAP_NORESERVE | MAP_FIXED, fd, offset);
}

int protect(void *at, size_t length, int protection)
{
    return ::mprotect(at, length, protection);
}

int dropPages(void *at, size_t length)
{
    return ::madvise(at, length, MADV_DONTNEED);
}

int startThread(std::thread &thread, std::function<void()> run)
{
    try {
        thread = std::thread(std::move(run));
    } catch (const std::system_error &e) {
        return e.code().value();
    }
    return 0;
}

}  // namespace platform::storecalls::system
