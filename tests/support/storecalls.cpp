// SPDX-License-Identifier: MIT
#include "support/storecalls.h"

#include "platform/log/storecalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

std::atomic<int> faults[8];
std::atomic<bool> takeHole {false};
std::mutex takenMutex;
QList<unsigned char *> taken;

// The fault set on `call`, put in errno; 0 when there is none.
int faultOn(storefaults::Call call)
{
    const int error = faults[int(call)].load();
    if (error)
        errno = error;
    return error;
}

size_t pageSize()
{
    return size_t(::sysconf(_SC_PAGESIZE));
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
    takeHole = false;
}

void storefaults::takeTheHole(bool take)
{
    takeHole = take;
}

QList<unsigned char *> storefaults::takenPages()
{
    const std::lock_guard lock(takenMutex);
    return taken;
}

void storefaults::releaseTakenPages()
{
    const std::lock_guard lock(takenMutex);
    for (unsigned char *page : taken)
        ::munmap(page, pageSize());
    taken.clear();
}

namespace platform::storecalls {

int openNamelessFile(const char *dir)
{
    if (faultOn(storefaults::Call::Open))
        return -1;
    return platform::storecalls::system::openNamelessFile(dir);
}

int setFileSize(int fd, off_t size)
{
    if (faultOn(storefaults::Call::SetFileSize))
        return -1;
    return platform::storecalls::system::setFileSize(fd, size);
}

ssize_t writeAt(int fd, const void *data, size_t count, off_t offset)
{
    if (faultOn(storefaults::Call::Write))
        return -1;
    return platform::storecalls::system::writeAt(fd, data, count, offset);
}

int writeOut(int fd, off_t offset, off_t count, unsigned flags)
{
    if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) && faultOn(storefaults::Call::WriteOut))
        return -1;
    return platform::storecalls::system::writeOut(fd, offset, count, flags);
}

void *mapFileAt(void *at, size_t length, int fd, off_t offset)
{
    if (const int error = faults[int(storefaults::Call::MapFile)].load()) {
        ::munmap(at, length);
        if (takeHole) {
            const size_t into = std::min(size_t(64) << 20, length - pageSize());
            void *page = ::mmap(static_cast<char *>(at) + into, pageSize(), PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (page != MAP_FAILED) {
                std::memset(page, storefaults::kTakenByte, pageSize());
                const std::lock_guard lock(takenMutex);
                taken.append(static_cast<unsigned char *>(page));
            }
        }
        errno = error;
        return MAP_FAILED;
    }
    return platform::storecalls::system::mapFileAt(at, length, fd, offset);
}

int protect(void *at, size_t length, int protection)
{
    if (faultOn(storefaults::Call::Protect))
        return -1;
    return platform::storecalls::system::protect(at, length, protection);
}

int dropPages(void *at, size_t length)
{
    if (faultOn(storefaults::Call::DropPages))
        return -1;
    return platform::storecalls::system::dropPages(at, length);
}

int startThread(std::thread &thread, std::function<void()> run)
{
    if (const int error = faultOn(storefaults::Call::StartThread))
        return error;
    return platform::storecalls::system::startThread(thread, std::move(run));
}

}  // namespace platform::storecalls
