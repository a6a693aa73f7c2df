// SPDX-License-Identifier: MIT
#include "platform/log/logarea.h"

#include "platform/log/storecalls.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// A nameless file on a disk: its descriptor, or -1 with `error` saying why there is none (the
// last place's reason; EOPNOTSUPP where the only places hold their files in memory).
int openNamelessFile(int &error)
{
    const char *candidates[] = {std::getenv("TMPDIR"), "/var/tmp"};
    error = ENOENT;
    for (const char *dir : candidates) {
        if (!dir || !*dir)
            continue;
        const int fd = storecalls::openNamelessFile(dir);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (!heldInMemory(fd)) {
            // A limit on file sizes (ulimit -f) is then a write that fails, not the end of the
            // process.
            ignoreFileSizeSignal();
            return fd;
        }
        ::close(fd);
        error = EOPNOTSUPP;
    }
    return -1;
}
// Addresses only, taken where the kernel chooses: no memory and no swap is committed for them.
// With a file (fd >= 0) they are the file's pages from its start, private (LogArea::makeUsable).
void *reserveAddresses(qint64 bytes, int fd)
{
    return ::mmap(nullptr, size_t(bytes), PROT_NONE,
                  MAP_PRIVATE | MAP_NORESERVE | (fd < 0 ? MAP_ANONYMOUS : 0), fd, 0);
}

qint64 pageSize()
{
    static const qint64 size = ::sysconf(_SC_PAGESIZE);
    return size;
}

// Whether every page of [at, at + length) is mapped, by anything: msync fails with ENOMEM where
// a page is not, and needs no buffer however large the range.
bool mapped(char *at, size_t length)
{
    return ::msync(at, length, MS_ASYNC) == 0 || errno != ENOMEM;
}

// Where the first mapping that lies in [from, to) starts (`to` when none does), as
// /proc/self/maps has it; null when that cannot be read.
char *firstMappingIn(char *from, char *to)
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string maps;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        maps.append(buffer, size_t(n));
    }
    ::close(fd);
    char *first = to;
    // Each line: "start-end perms offset device inode path", the addresses in hexadecimal.
    for (size_t line = 0; line < maps.size();) {
        char *end = nullptr;
        const quintptr start = std::strtoull(maps.c_str() + line, &end, 16);
        const quintptr stop = *end == '-' ? std::strtoull(end + 1, nullptr, 16) : 0;
        if (stop > quintptr(from) && start < quintptr(to))
            first = std::min(first, std::max(from, reinterpret_cast<char *>(start)));
        const size_t next = maps.find('\n', line);
        line = next == std::string::npos ? maps.size() : next + 1;
    }
    return first;
}

}  // namespace

StoreFailure LogArea::named(Fault fault)
{
    static constexpr const char *kNames[]
        = {nullptr, "open",     "ftruncate", "pwrite",        "sync_file_range",
           "mmap",  "mprotect", "madvise",   "pthread_create"};
    return {fault.error, fault.error ? kNames[quint32(fault.call)] : nullptr};
}

LogArea::Fault LogArea::fault() const
{
    const quint64 packed = m_failure.load(std::memory_order_relaxed);
    return {int(quint32(packed)), Call(packed >> 32)};
}

void LogArea::setFault(Fault fault)
{
    m_failure = quint64(quint32(fault.error)) | quint64(fault.call) << 32;
}

StoreFailure LogArea::failure() const
{
    return named(fault());
}

LogArea::LogArea(Pages pages)
    : m_pages(pages)
{
    int error = 0;
    m_fd = openNamelessFile(error);
    if (m_fd < 0)
        setFault({error, error == EOPNOTSUPP ? Call::None : Call::Open});
    // As much as the address space gives, up to 4 TiB: far more than any disk here holds.
    for (int fd : {m_fd, -1}) {
        for (qint64 bytes = qint64(1) << 42; !m_base && bytes >= kStep * 64; bytes /= 2) {
            void *base = reserveAddresses(bytes, fd);
            if (base != MAP_FAILED) {
                m_base = static_cast<char *>(base);
                m_reserved = bytes;
                m_fileFrom = fd < 0 ? bytes : 0;
            }
        }
        if (m_base || fd < 0)
            break;
    }
    if (!m_base)
        throw std::bad_alloc();
    if (m_fd >= 0 && !hasFile())
        setFault({ENOMEM, Call::Map});
    sizeFile();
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

void LogArea::sizeFile()
{
    // The file's size covers the whole area where it can, so that its pages need no growing of
    // it; it takes no blocks. Where the file system or the file size limit allows less, the
    // area sizes it further as it grows (makeUsable()).
    m_fileSize = 0;
    if (!hasFile())
        return;
    for (qint64 size = m_reserved; size >= pageSize() && m_fileSize == 0; size /= 2) {
        if (storecalls::setFileSize(m_fd, off_t(size)) == 0)
            m_fileSize = size;
    }
}

StoreFailure LogArea::reserve(qint64 bytes, qint64 used, bool whole)
{
    handOn(used);
    if (fault().error != 0)
        retry();
    if (bytes <= m_mapped)
        return {};
    const qint64 want = std::min((bytes + kStep - 1) / kStep * kStep,
                                 growthLimit(whole ? std::max<qint64>(0, bytes - used) : 0));
    if (want > m_mapped) {
        if (const Fault why = grow(want); why.error)
            return named(why);
    }
    if (m_mapped >= bytes)
        return {};
    const Fault why = fault();
    return named(why.error ? why : Fault {ENOMEM, Call::None});
}

qint64 LogArea::growthLimit(qint64 entry) const
{
    // Pages made as they are touched cost nothing until then: such an area may have four times
    // the room in addresses.
    qint64 inMemory = m_pages == Pages::Ahead ? kMaxInMemory : 4 * kMaxInMemory;
    const bool failing = fault().error != 0;
    // While the file takes every step, an entry larger than that (the echo of a large paste)
    // has its room too: the memory it takes is the entry's, and goes to the file once it is
    // written. A failing area keeps to its bound.
    if (!failing && hasFile())
        inMemory = std::max(inMemory, entry + kStep);
    // Once the file fails, the steps on their way to it fail too, and stay: they count against
    // the bound at once, or the area would hold that many more steps in memory.
    qint64 outOfFile = m_keptCount.load();
    if (failing)
        outOfFile += m_inFlight.load();
    const qint64 limit = m_handedOn + inMemory - outOfFile * kStep;
    return std::min(m_reserved, std::max(limit, m_mapped));
}

LogArea::Fault LogArea::grow(qint64 want)
{
    // With a file and a thread, the thread makes the pages beyond the end ready ahead of time;
    // what it has not made ready is made here.
    const bool ahead = hasFile() && m_pages == Pages::Ahead && startThread() == 0;
    // What could be made usable of [from, want) is used, even where the rest could not be.
    if (!ahead) {
        qint64 to = want;
        const Fault why = makeUsable(m_mapped, to);
        if (!m_thread.joinable())
            m_prepared = to;
        m_mapped = to;
        return why;
    }
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return !m_preparing; });
    if (m_prepared < want) {
        qint64 to = want;
        const Fault why = makeUsable(m_prepared, to);
        m_prepared = to;
        if (why.error) {
            m_mapped = std::max(m_mapped, to);
            return why;
        }
    }
    m_mapped = want;
    m_prepareTo = std::min(m_reserved, want + kPrepareAhead);
    m_wake.notify_one();
    return {};
}

// NOTE: the mapping of an address that holds text never changes, so that at every instant each
// address of the text is mapped by the area and holds the text, whatever call fails. A call that
// maps over a mapping (mmap with MAP_FIXED, mremap with MREMAP_FIXED) unmaps what is there first
// and, failing after that, leaves a hole that any other thread's mapping may take before the
// area could map it again; so no such call is ever made over text. The addresses are mapped once,
// when they are reserved: with a file, as the file's own pages, private, so that what is written
// to them goes to memory of the process's (copied on the first write) and never to the file,
// which a full disk would answer with SIGBUS; without one, as anonymous memory. Each call of the
// sequence, and what its failure leaves:
// - the reservation (mmap at an address of the kernel's choosing): a smaller one is tried; no
//   address of the area's is touched;
// - sizing the file (ftruncate) so that its pages lie within it, as one past its end faults:
//   nothing changed, the growth fails with its errno and is tried again;
// - making pages usable (mprotect): only their protection changes, never their mapping; a part
//   of the range may have changed, which nothing uses until it is made usable again, and the
//   growth fails with its errno;
// - making them ahead (MADV_POPULATE_WRITE): they are made as they are touched instead;
// - copying a step into the file and to the disk (pwrite, sync_file_range): the step keeps its
//   copy in memory, is kept and tried again;
// - dropping a step's copy once the disk has it (MADV_DONTNEED, settleStep()): its addresses
//   read the file's pages from then on, the same bytes, and a reader meanwhile reads one or the
//   other; a failure leaves the copy, and the step is kept and tried again;
// - dropping older steps from the page cache (posix_fadvise): the kernel reclaims them later;
// - the file's pages over a reservation that had none (an area that had no file at first, or
//   after clear(); takeFile()): the one mapping over the area's own addresses, and never over
//   text; where it fails having unmapped them, the area takes back what no one else took and
//   gives up the rest;
// - giving back the memory of cleared text (mprotect, madvise, ftruncate; clear()): a failure
//   leaves the pages in memory or usable, never unmapped.
// The area unmaps its addresses only when it is destroyed.
LogArea::Fault LogArea::makeUsable(qint64 from, qint64 &to)
{
    Fault why;
    // The file's pages must lie within its size: one past its end faults (SIGBUS) when touched.
    // Where the file may not be as large (a file size limit), the pages within it are made
    // usable, and `to` says where they end.
    if (from >= m_fileFrom && to > m_fileSize) {
        if (storecalls::setFileSize(m_fd, off_t(to)) == 0) {
            m_fileSize = to;
        } else {
            why = {errno, Call::Truncate};
            rlimit limit {};
            if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
                const qint64 most = qint64(limit.rlim_cur) / pageSize() * pageSize();
                if (most > m_fileSize && most < to
                    && storecalls::setFileSize(m_fd, off_t(most)) == 0)
                    m_fileSize = most;
            }
            to = std::max(from, std::min(to, m_fileSize));
            if (to == from)
                return why;
        }
    }
    char *at = m_base + from;
    const size_t length = size_t(to - from);
    if (storecalls::protect(at, length, PROT_READ | PROT_WRITE) != 0) {
        const int error = errno;
        // Part of the range may have changed; nothing uses it until it is made usable again.
        ::mprotect(at, length, PROT_NONE);
        to = from;
        return {error, Call::Protect};
    }
    // Pages made ahead are made in one call rather than faulted in one at a time as the text
    // reaches them: in a flood that is most of the cost of storing it. Where this fails, the
    // pages are made as they are touched.
    if (m_pages == Pages::Ahead) {
        ::madvise(at, length, MADV_POPULATE_WRITE);
        // Each copy was made from the file's page, which the file system made, cleared, for
        // the hole there: they are dropped at once rather than left for reclaim, which under a
        // memory limit would have the next allocation wait for them.
        if (from >= m_fileFrom)
            ::posix_fadvise(m_fd, off_t(from), off_t(length), POSIX_FADV_DONTNEED);
    }
    return why;
}

LogArea::Fault LogArea::takeFile(qint64 from)
{
    // The reservation from `from` on becomes the file's pages: the only call of the area that
    // maps over addresses it holds, and only over addresses that hold no text (beyond what is
    // ready to be written, or everything after clear()).
    char *at = m_base + from;
    const size_t length = size_t(m_reserved - from);
    if (storecalls::mapFileAt(at, length, m_fd, off_t(from)) != MAP_FAILED) {
        m_fileFrom = from;
        sizeFile();
        return {};
    }
    const Fault why {errno, Call::Map};
    if (mapped(at, length))
        return why;
    // A mapping that fails may have unmapped the range first (the kernel unmaps what is there
    // before it maps): all of it or none of it. Where nothing is missing, nothing changed (a
    // mapping of another's cannot fill addresses this many). Else the area takes back at once
    // what no one else took in the meantime, as addresses only, and gives up its addresses
    // from the first mapping that another part of the process put there: it never maps over
    // those, and its growth ends there. Text is never in the range, so none is lost either way.
    m_fileFrom = m_reserved;  // the range holds none of the file's pages now
    for (int look = 0;; ++look) {
        char *first = firstMappingIn(at, m_base + m_reserved);
        if (!first)
            first = at;  // the addresses cannot be told apart: give them all up
        const size_t free = size_t(first - at);
        if (free > 0) {
            void *taken
                = ::mmap(at, free, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
            if (taken != at) {
                const int error = errno;
                if (taken != MAP_FAILED)
                    ::munmap(taken, free);  // a kernel that knows no MAP_FIXED_NOREPLACE
                else if (error == EEXIST && look < 8)
                    continue;  // another mapping came meanwhile: look again
                first = at;  // they cannot be had again: give them all up
            }
        }
        m_reserved = first - m_base;
        m_fileFrom = m_reserved;
        break;
    }
    return why;
}

int LogArea::startThread()
{
    if (m_thread.joinable())
        return 0;
    return storecalls::startThread(m_thread, [this] { copyLoop(); });
}

void LogArea::retry()
{
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextRetry)
        return;
    m_nextRetry = now + std::chrono::milliseconds(kRetryMs);
    if (m_fd < 0) {
        int error = 0;
        m_fd = openNamelessFile(error);
        if (m_fd < 0) {
            setFault({error, error == EOPNOTSUPP ? Call::None : Call::Open});
            return;
        }
    }
    // An area that had no file has no copying thread, and makes its own pages: nothing is
    // being made ready beyond m_mapped.
    if (!hasFile()) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_preparing; });
        const Fault why = takeFile(std::max(m_prepared, m_mapped));
        if (why.error) {
            setFault(why);
            return;
        }
    }
    if (const int error = startThread()) {
        setFault({error, Call::StartThread});
        return;
    }
    const std::lock_guard lock(m_mutex);
    // What the thread has is tried first; what it fails comes back to m_kept.
    if (!m_toCopy.empty() || !m_writing.empty() || m_busy)
        return;
    if (m_keptCount == 0) {
        setFault({});
        return;
    }
    for (const Step step : m_kept)
        m_toCopy.push_back({step.offset, true});
    m_kept.clear();
    m_wake.notify_one();
}

void LogArea::keep(Step step, Fault fault)
{
    if (!step.kept)
        ++m_keptCount;
    m_kept.push_back(step);
    setFault(fault);
}

void LogArea::handOn(qint64 used)
{
    const qint64 full = std::min(used, m_mapped) / kStep * kStep;
    if (full <= m_handedOn)
        return;
    // With no file or no thread to copy, the steps stay in memory until there are.
    Fault why = hasFile() ? Fault {startThread(), Call::StartThread} : fault();
    if (!hasFile() && why.error == 0)
        why = {ENOENT, Call::None};
    const int error = why.error;
    std::unique_lock lock(m_mutex);
    for (; m_handedOn < full; m_handedOn += kStep) {
        if (error) {
            keep({m_handedOn, false}, why);
        } else {
            m_toCopy.push_back({m_handedOn, false});
            ++m_inFlight;
        }
    }
    if (error)
        return;
    m_wake.notify_one();
    // When the disk is slower than what arrives, wait for it rather than fill memory.
    m_done.wait(lock, [this] { return qint64(m_toCopy.size()) <= kMaxWaiting; });
}

void LogArea::copyLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] {
            return m_stop || !m_toCopy.empty() || !m_writing.empty() || m_prepared < m_prepareTo;
        });
        if (m_stop)
            return;
        // Copying first: the area waits for it when too much is behind. The steps sent to the
        // disk are waited for a few behind, and all of them when there is nothing to copy.
        if (!m_toCopy.empty() && m_writing.size() <= kWritingAhead) {
            const Step step = m_toCopy.front();
            m_busy = true;
            lock.unlock();
            const Fault why = copyStep(step.offset);
            lock.lock();
            m_busy = false;
            m_toCopy.pop_front();
            if (why.error) {
                m_inFlight -= step.kept ? 0 : 1;
                keep(step, why);
            } else {
                m_writing.push_back(step);
            }
        } else if (!m_writing.empty()) {
            const Step step = m_writing.front();
            // A step written while the area had no file is anonymous memory, not the file's
            // pages: it stays in memory, and is in the file all the same.
            const bool filePages = step.offset >= m_fileFrom;
            m_busy = true;
            lock.unlock();
            const Fault why = settleStep(step.offset, filePages);
            lock.lock();
            m_busy = false;
            m_writing.pop_front();
            if (!why.error && step.offset == m_inFile.load(std::memory_order_relaxed))
                m_inFile.store(step.offset + kStep, std::memory_order_release);
            m_inFlight -= step.kept ? 0 : 1;
            if (why.error)
                keep(step, why);
            else if (step.kept && --m_keptCount == 0)
                setFault({});  // every step is in the file again
        } else {
            prepareStep(lock);
        }
        m_done.notify_all();
    }
}

LogArea::Fault LogArea::copyStep(qint64 offset)
{
    for (qint64 done = 0; done < kStep;) {
        const ssize_t n = storecalls::writeAt(m_fd, m_base + offset + done, size_t(kStep - done),
                                              off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {errno, Call::Write};
        if (n == 0)
            return {EIO, Call::Write};
        done += n;
    }
    // To the disk now rather than when the kernel gets round to it.
    if (storecalls::writeOut(m_fd, off_t(offset), off_t(kStep), SYNC_FILE_RANGE_WRITE) != 0)
        return {errno, Call::WriteOut};
    return {};
}

LogArea::Fault LogArea::settleStep(qint64 offset, bool filePages)
{
    // The step's memory is given up only once the disk has it: after a failed write-out the
    // file's pages may read back as zeros, or fault, and the step in memory is the only copy.
    if (storecalls::writeOut(m_fd, off_t(offset), off_t(kStep),
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                 | SYNC_FILE_RANGE_WAIT_AFTER)
        != 0)
        return {errno, Call::WriteOut};
    // The step's own copy is dropped, here rather than on the event loop, where giving back
    // its memory cost as much as storing the text: its addresses then read the file's pages,
    // the same bytes, and what reads the step meanwhile reads one or the other. Its mapping
    // stays as it is. A failure leaves the copy, and the step is kept.
    if (filePages && storecalls::dropPages(m_base + offset, size_t(kStep)) != 0)
        return {errno, Call::Advise};
    // An older step, long on the disk, is dropped from memory; it is read back when touched.
    const qint64 older = offset - kWriteBehind * kStep;
    if (older >= 0)
        ::posix_fadvise(m_fd, off_t(older), off_t(kStep), POSIX_FADV_DONTNEED);
    return {};
}

void LogArea::prepareStep(std::unique_lock<std::mutex> &lock)
{
    const qint64 from = m_prepared;
    m_preparing = true;
    lock.unlock();
    qint64 to = from + kStep;
    const Fault why = makeUsable(from, to);
    lock.lock();
    m_preparing = false;
    m_prepared = to;
    if (why.error)
        m_prepareTo = m_prepared;  // the area makes its own pages, and says why it cannot
}

void LogArea::clear()
{
    if (m_mapped == 0)
        return;
    {
        std::unique_lock lock(m_mutex);
        m_prepareTo = 0;
        m_done.wait(lock, [this] {
            return m_toCopy.empty() && m_writing.empty() && !m_busy && !m_preparing;
        });
        // The text is gone: its memory is given back and its addresses are reserved again.
        // Where some of them were anonymous memory (written before the area had its file), the
        // whole reservation becomes the file's pages again.
        Fault why;
        if (m_fd >= 0 && m_fileFrom > 0)
            why = takeFile(0);
        const size_t used = size_t(std::min(std::max(m_mapped, m_prepared), m_reserved));
        ::madvise(m_base, used, MADV_DONTNEED);
        ::mprotect(m_base, used, PROT_NONE);
        // The file gives back its blocks and keeps its size, so that its pages still lie within
        // it (a file size limit set since would not let it grow again); where its file system
        // cannot do that, it is emptied and sized again.
        if (m_fd >= 0
            && ::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(used)) != 0) {
            [[maybe_unused]] const int truncated = ::ftruncate(m_fd, 0);
            sizeFile();
        }
        m_prepared = 0;
        m_kept.clear();
        m_keptCount = 0;
        m_inFile.store(0, std::memory_order_release);
        if (m_fd >= 0)
            setFault(why);
    }
    m_mapped = m_handedOn = 0;
}

}  // namespace platform
