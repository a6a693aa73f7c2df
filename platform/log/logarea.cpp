// SPDX-License-Identifier: MIT
#include "platform/log/logarea.h"

#include "platform/log/storecalls.h"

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
#include <thread>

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

// Whether every page of [at, at + length) is mapped.
bool mapped(char *at, size_t length)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((length + page - 1) / page);
    return ::mincore(at, length, pages.data()) == 0 || errno != ENOMEM;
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
    int error = 0;
    m_fd = openNamelessFile(error);
    if (m_fd < 0)
        setFault({error, error == EOPNOTSUPP ? Call::None : Call::Open});
    // Steps settle ahead of a kept one only while the area is failing, which bounds them: the
    // thread that counts them never allocates.
    m_settledAhead.reserve(size_t(2 * (kMaxInMemory / kStep + kMaxWaiting + kWritingAhead)));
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

StoreFailure LogArea::named(Fault fault)
{
    static constexpr const char *kNames[]
        = {nullptr, "open", "pwrite", "sync_file_range", "mmap", "mremap", "pthread_create"};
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
    if (!failing && m_fd >= 0)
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
    // With a file and a thread, the thread maps the pages beyond the end ahead of time; what it
    // has not made ready is mapped here.
    const bool ahead = m_fd >= 0 && m_pages == Pages::Ahead && startThread() == 0;
    if (!ahead) {
        if (const int error = mapPages(m_mapped, want))
            return {error, Call::Map};
        if (!m_thread.joinable())
            m_prepared = want;
        m_mapped = want;
        return {};
    }
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return !m_preparing; });
    if (m_prepared < want) {
        if (const int error = mapPages(m_prepared, want))
            return {error, Call::Map};
        m_prepared = want;
    }
    m_mapped = want;
    m_prepareTo = std::min(m_reserved, want + kPrepareAhead);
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
    Fault why = m_fd < 0 ? fault() : Fault {startThread(), Call::StartThread};
    if (m_fd < 0 && why.error == 0)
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
            m_busy = true;
            lock.unlock();
            const Fault why = settleStep(step.offset);
            lock.lock();
            m_busy = false;
            m_writing.pop_front();
            if (!why.error)
                settled(step.offset);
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

void LogArea::settled(qint64 offset)
{
    // Steps settle in order but for those kept and tried again later: the steps after one settle
    // first, and count once it does.
    qint64 end = m_inFile.load(std::memory_order_relaxed);
    if (offset != end) {
        m_settledAhead.insert(
            std::upper_bound(m_settledAhead.begin(), m_settledAhead.end(), offset), offset);
        return;
    }
    end += kStep;
    auto next = m_settledAhead.begin();
    for (; next != m_settledAhead.end() && *next == end; ++next)
        end += kStep;
    m_settledAhead.erase(m_settledAhead.begin(), next);
    m_inFile.store(end, std::memory_order_release);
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

LogArea::Fault LogArea::settleStep(qint64 offset)
{
    // The step's memory is given up only once the disk has it: after a failed write-out the
    // file's pages may read back as zeros, or fault, and the step in memory is the only copy.
    if (storecalls::writeOut(m_fd, off_t(offset), off_t(kStep),
                             SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                 | SYNC_FILE_RANGE_WAIT_AFTER)
        != 0)
        return {errno, Call::WriteOut};
    if (const Fault why = mapFileOver(offset); why.error)
        return why;
    // An older step, long on the disk, is dropped from memory; it is read back when touched.
    const qint64 older = offset - kWriteBehind * kStep;
    if (older >= 0)
        ::posix_fadvise(m_fd, off_t(older), off_t(kStep), POSIX_FADV_DONTNEED);
    return {};
}

LogArea::Fault LogArea::mapFileOver(qint64 offset)
{
    // The file's pages take the step's place, here rather than on the event loop, where giving
    // back the step's memory cost as much as storing the text. They are mapped elsewhere first
    // and moved into place in one call, its readers kept out meanwhile.
    char *at = m_base + offset;
    void *fresh = storecalls::mapFile(m_fd, off_t(offset), size_t(kStep));
    if (fresh == MAP_FAILED)
        return {errno, Call::Map};  // nothing changed: the step stays in memory
    excludeReaders(offset);
    Fault why {};
    if (storecalls::moveMapping(fresh, size_t(kStep), at) == MAP_FAILED) {
        why = {errno, Call::Remap};
        // NOTE: a move that fails may already have unmapped its destination. The kernel refuses
        // a move it has not the mappings for before it unmaps anything (ENOMEM at
        // vm.max_map_count), but it can still fail after, where it cannot allocate for the move.
        if (!mapped(at, size_t(kStep)) && mapBack(offset))
            why = {};
        ::munmap(fresh, size_t(kStep));
    }
    {
        const std::lock_guard lock(m_mutex);
        admitReaders();
    }
    return why;
}

bool LogArea::mapBack(qint64 offset)
{
    // The step's addresses must hold the text again before a reader may come back, or another
    // mapping could land there. The file has it.
    char *at = m_base + offset;
    for (;;) {
        if (::mmap(at, size_t(kStep), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE,
                   m_fd, off_t(offset))
            == at)
            return true;
        if (::mmap(at, size_t(kStep), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)
            == at) {
            for (qint64 done = 0; done < kStep;) {
                const ssize_t n
                    = ::pread(m_fd, at + done, size_t(kStep - done), off_t(offset + done));
                if (n <= 0 && errno != EINTR)
                    break;
                done += std::max<ssize_t>(n, 0);
            }
            return false;
        }
        // Another mapping took the addresses meanwhile: there is no place for the text there.
        if (errno == EEXIST || stopping())
            return false;
        // No memory for a mapping now: the step's readers wait until there is.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs / 10));
    }
}

bool LogArea::stopping() const
{
    const std::lock_guard lock(m_mutex);
    return m_stop;
}

void LogArea::excludeReaders(qint64 replacing)
{
    m_replacing.store(replacing);
    for (int turn = 0; turn < 2; ++turn) {
        const std::atomic<qint64> &readers = m_readers[m_readerTurn.fetch_add(1) & 1];
        // A read is a copy of some bytes, or a write of a save's piece from them.
        for (int waits = 0; readers.load() != 0; ++waits) {
            if (waits < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}

void LogArea::admitReaders()
{
    m_replacing.store(kNothing);
    m_replaced.notify_all();
}

void LogArea::waitForReplacement(qint64 replacing) const
{
    std::unique_lock lock(m_mutex);
    m_replaced.wait(lock, [&] { return m_replacing.load() != replacing; });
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
        excludeReaders(kEverything);
        holdAddresses(m_base, size_t(std::max(m_mapped, m_prepared)));
        admitReaders();
        m_prepared = 0;
        m_kept.clear();
        m_keptCount = 0;
        m_inFile.store(0, std::memory_order_release);
        m_settledAhead.clear();
        if (m_fd >= 0)
            setFault({});
    }
    // Should the file keep its space, the next growth reuses it.
    if (m_fd >= 0) {
        [[maybe_unused]] const int truncated = ::ftruncate(m_fd, 0);
    }
    m_mapped = m_handedOn = 0;
}

}  // namespace platform
