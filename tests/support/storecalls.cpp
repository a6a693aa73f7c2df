// SPDX-License-Identifier: MIT
#include "support/storecalls.h"

#include "platform/log/storecalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Puts a switchable fault in front of each of the store's system calls. fail() keeps an errno
// value in the slot its Call indexes, and each wrapper reads its slot before it either fails in
// its call's own way or passes its arguments on to the system's version. A fault lasts until it is
// set to 0 or clearAll() runs. The slots are atomic, so one thread may set them while another
// makes calls.
std::atomic<int> faults[6];

// The fault set on `call`, put in errno; 0 when there is none.
int faultOn(storefaults::Call call)
{
    const int error = faults[int(call)].load();
    if (error)
        errno = error;
    return error;
}

}  // namespace

void storefaults::fail(Call call, int error)
{
    faults[int(call)] = error;
}

void storefaults::clearAll()
{
    for (std::atomic<int> &fault : faults)
        fault = 0;
}

namespace platform::storecalls {

int openNamelessFile(const char *dir)
{
    if (faultOn(storefaults::Call::Open))
        return -1;
    return platform::storecalls::system::openNamelessFile(dir);
}

ssize_t writeAt(int fd, const void *data, size_t count, off_t offset)
{
    if (faultOn(storefaults::Call::Write))
        return -1;
    return platform::storecalls::system::writeAt(fd, data, count, offset);
}

int writeOut(int fd, off_t offset, off_t count, unsigned flags)
{
    // The flag is tested first, so a call that does not wait afterwards goes through with errno
    // untouched.
    if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) && faultOn(storefaults::Call::WriteOut))
        return -1;
    return platform::storecalls::system::writeOut(fd, offset, count, flags);
}

void *mapFile(int fd, off_t offset, size_t length)
{
    if (faultOn(storefaults::Call::MapFile))
        return MAP_FAILED;
    return platform::storecalls::system::mapFile(fd, offset, length);
}

void *moveMapping(void *from, size_t length, void *to)
{
    // Reads the slot directly, because errno must be set last here.
    if (const int error = faults[int(storefaults::Call::MoveMapping)].load()) {
        ::munmap(to, length);
        // The thread may lose its processor right there, as it does on a loaded machine: the
        // destination then stays without pages for as long.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // munmap() or the sleep could have overwritten an earlier value.
        errno = error;
        return MAP_FAILED;
    }
    return platform::storecalls::system::moveMapping(from, length, to);
}

int startThread(std::thread &thread, std::function<void()> run)
{
    // The error number is itself the result, and `thread` is left as it was.
    if (const int error = faultOn(storefaults::Call::StartThread))
        return error;
    return platform::storecalls::system::startThread(thread, std::move(run));
}

}  // namespace platform::storecalls
