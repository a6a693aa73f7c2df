// SPDX-License-Identifier: MIT
#include "platform/log/storecalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <system_error>

namespace platform::storecalls::system {

// Makes each call once, with no retry, and reports failure through the return value: the file and
// mapping calls leave the reason in errno, startThread() returns it.
int openNamelessFile(const char *dir)
{
    // O_EXCL: the file can never be given a name later.
    return ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
}

ssize_t writeAt(int fd, const void *data, size_t count, off_t offset)
{
    return ::pwrite(fd, data, count, offset);
}

int writeOut(int fd, off_t offset, off_t count, unsigned flags)
{
    return ::sync_file_range(fd, offset, count, flags);
}

void *mapFile(int fd, off_t offset, size_t length)
{
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}

void *moveMapping(void *from, size_t length, void *to)
{
    // The old and new lengths are equal, so the mapping moves without being resized.
    return ::mremap(from, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, to);
}

int startThread(std::thread &thread, std::function<void()> run)
{
    try {
        // `thread` must not be joinable here, as assigning to a running one ends the process.
        thread = std::thread(std::move(run));
    } catch (const std::system_error &e) {
        return e.code().value();
    }
    return 0;
}

}  // namespace platform::storecalls::system
