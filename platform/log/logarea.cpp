// SPDX-License-Identifier: MIT
#include "platform/log/logarea.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace platform {
namespace {

// File systems that keep their files in memory: a file there would be paged to swap, if there
// is any, and would not relieve memory at all.
bool heldInMemory(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return true;
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

void ignoreFileSizeSignal()
{
    struct sigaction action {};
    if (::sigaction(SIGXFSZ, nullptr, &action) == 0 && action.sa_handler == SIG_DFL)
        ::signal(SIGXFSZ, SIG_IGN);
}

int openNamelessFile()
{
    const char *candidates[] = {std::getenv("TMPDIR"), "/var/tmp"};
    for (const char *dir : candidates) {
        if (!dir || !*dir)
            continue;
        // O_EXCL: the file can never be given a name later.
        const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        if (!heldInMemory(fd))
            return fd;
        ::close(fd);
    }
    return -1;
}

// Addresses only: no memory and no swap is committed for them.
void *reserveAddresses(qint64 bytes)
{
    return ::mmap(nullptr, size_t(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                  -1, 0);
}

// Gives back what is mapped at [at, at + length) and keeps the addresses reserved.
void holdAddresses(char *at, size_t length)
{
    ::mmap(at, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

}  // namespace

LogArea::LogArea(Pages pages)
    : m_pages(pages)
{
    // As much as the address space gives, up to 4 TiB: far more than any disk here holds.
    for (qint64 bytes = qint64(1) << 42; bytes >= kStep * 64; bytes /= 2) {
        void *base = reserveAddresses(bytes);
        if (base != MAP_FAILED) {
            m_base = static_cast<char *>(base);
            m_reserved = bytes;
            break;
        }
    }
    if (!m_base)
        throw std::bad_alloc();
    m_fd = openNamelessFile();
    // A limit on file sizes (ulimit -f) is then an area that cannot grow, not the end of the
    // process.
    if (m_fd >= 0)
        ignoreFileSizeSignal();
}

LogArea::~LogArea()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    ::munmap(m_base, size_t(m_reserved));
    if (m_fd >= 0)
        ::close(m_fd);
}

SystemError LogArea::reserve(qint64 bytes, qint64 used)
{
    if (m_fd >= 0)
        handOn(used);
    if (bytes <= m_mapped)
        return {};
    const qint64 want = (bytes + kStep - 1) / kStep * kStep;
    if (want > m_reserved)
        return {ENOMEM};  // every reserved address is used: no call to blame
    // The space on disk first: a page of a shared mapping with no block behind it would fault
    // when the kernel writes it out to a full disk.
    if (m_fd >= 0 && want > m_fileSize) {
        if (const int error = ::posix_fallocate(m_fd, m_fileSize, off_t(want - m_fileSize)))
            return {error, "posix_fallocate"};
        m_fileSize = want;
    }
    if (m_fd < 0 || m_pages == Pages::OnTouch) {
        if (const int error = mapPages(m_mapped, want))
            return {error, "mmap"};
        m_mapped = want;
        return {};
    }
    // With a file, the copying thread maps the pages beyond the end ahead of time; what it has
    // not made ready is mapped here.
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return !m_preparing; });
    if (m_prepared < want) {
        if (const int error = mapPages(m_prepared, want))
            return {error, "mmap"};
        m_prepared = want;
    }
    m_mapped = want;
    m_prepareTo = std::min(m_reserved, want + kPrepareAhead);
    startThread();
    m_wake.notify_one();
    return {};
}

int LogArea::mapPages(qint64 from, qint64 to)
{
    // Pages made ahead are mapped in one call rather than faulted in one at a time as the text
    // reaches them: in a flood that is most of the cost of storing it, the kernel clearing each
    // page.
    const size_t length = size_t(to - from);
    char *at = m_base + from;
    const int populate = m_pages == Pages::Ahead ? MAP_POPULATE : 0;
    if (::mmap(at, length, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | populate, -1, 0)
        == MAP_FAILED) {
        const int error = errno;
        holdAddresses(at, length);
        return error;
    }
    return 0;
}

void LogArea::startThread()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { copyLoop(); });
}

void LogArea::handOn(qint64 used)
{
    const qint64 full = std::min(used, m_mapped) / kStep * kStep;
    if (full <= m_handedOn)
        return;
    std::unique_lock lock(m_mutex);
    for (; m_handedOn < full; m_handedOn += kStep)
        m_toCopy.push_back(m_handedOn);
    startThread();
    m_wake.notify_one();
    // When the disk is slower than what arrives, wait for it rather than fill memory.
    m_done.wait(lock, [this] { return qint64(m_toCopy.size()) <= kMaxWaiting; });
}

void LogArea::copyLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock,
                    [this] { return m_stop || !m_toCopy.empty() || m_prepared < m_prepareTo; });
        if (m_stop)
            return;
        // Copying first: the area waits for it when too much is behind.
        if (m_toCopy.empty()) {
            prepareStep(lock);
            continue;
        }
        const qint64 offset = m_toCopy.front();
        lock.unlock();
        bool copied = true;
        for (qint64 done = 0; done < kStep;) {
            const ssize_t n = ::pwrite(m_fd, m_base + offset + done, size_t(kStep - done),
                                       off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                copied = false;
                break;
            }
            done += n;
        }
        // The file's pages take the step's place, here rather than on the event loop, where
        // giving back the step's memory cost as much as storing the text. The step no longer
        // changes and the file holds the same bytes, so what reads it meanwhile reads the same
        // through either mapping. A step the file could not take stays in memory: every byte is
        // kept.
        if (copied
            && ::mmap(m_base + offset, size_t(kStep), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_FIXED, m_fd, off_t(offset))
                != MAP_FAILED)
            writeBehind(offset);
        lock.lock();
        m_toCopy.pop_front();
        m_done.notify_all();
    }
}

void LogArea::prepareStep(std::unique_lock<std::mutex> &lock)
{
    const qint64 from = m_prepared;
    m_preparing = true;
    lock.unlock();
    const int error = mapPages(from, from + kStep);
    lock.lock();
    m_preparing = false;
    if (error == 0)
        m_prepared = from + kStep;
    else
        m_prepareTo = m_prepared;  // the area maps its own pages, and says why it cannot
    m_done.notify_all();
}

void LogArea::writeBehind(qint64 offset)
{
    // The step just copied goes to the disk now rather than when the kernel gets round to it;
    // an older one is waited for there and dropped from memory.
    ::sync_file_range(m_fd, off_t(offset), off_t(kStep), SYNC_FILE_RANGE_WRITE);
    const qint64 older = offset - kWriteBehind * kStep;
    if (older < 0)
        return;
    ::sync_file_range(m_fd, off_t(older), off_t(kStep),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                          | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(m_fd, off_t(older), off_t(kStep), POSIX_FADV_DONTNEED);
}

void LogArea::clear()
{
    if (m_mapped == 0)
        return;
    {
        std::unique_lock lock(m_mutex);
        m_prepareTo = 0;
        m_done.wait(lock, [this] { return m_toCopy.empty() && !m_preparing; });
        holdAddresses(m_base, size_t(std::max(m_mapped, m_prepared)));
        m_prepared = 0;
    }
    // Should the file keep its space, the next growth reuses it.
    if (m_fd >= 0 && ::ftruncate(m_fd, 0) == 0)
        m_fileSize = 0;
    m_mapped = m_handedOn = 0;
}

}  // namespace platform
