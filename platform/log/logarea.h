// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Why the store cannot do what it was asked: the errno and the system call that gave it ("open",
// "pwrite", "sync_file_range", "mmap", "mremap", "pthread_create"); `call` is null when no call
// failed (the only places for a file hold their files in memory, or the area has simply no more
// room to give). `call` is a string literal.
struct StoreFailure {
    int error = 0;
    const char *call = nullptr;
};

// A growing run of memory that never moves: a large range of addresses is reserved at once and
// filled from its start as the area grows, so what is stored keeps its address and the whole
// stays one run.
//
// Where it can, the area lives in a temporary file that has no name (O_TMPFILE, mode 0600, in
// $TMPDIR or else /var/tmp, never on a file system held in memory such as tmpfs), mapped shared:
// under memory pressure the kernel writes cold pages out to it and drops them, and reads them
// back when they are touched. The file vanishes with the process, however it ends.
//
// The area's end is written in anonymous memory, which is fast to fill; each full step of it is
// copied into the file by a thread of the area's own. The thread sends each step to the disk at
// once, and once the disk has it (a few steps later) maps the file's pages, holding the same
// bytes, in its place, and a few dozen steps later drops them from memory: left to the kernel,
// the file's pages would pile up waiting to be written until they filled the memory the process
// may use, and then every allocation in it, the next read's included, would wait for the disk.
// The same thread maps fresh pages a few steps beyond the area's end, so that the kernel clears
// them off the event loop. The file holds only the steps copied into it: its blocks are taken
// as it is written, never ahead for room the area may not fill.
//
// Whatever keeps a step from the file (no place for a file, a full disk, a file size limit, a
// failed write-out, a failed mapping, no thread to copy) takes one path: the step stays in
// anonymous memory, failure() says why, and the area tries again at its next growths. What is
// in memory and not in the file is bounded (kMaxInMemory, or while the file takes every step, the
// size of one entry that must fit whole, which goes to the file once written): past it the
// area does not grow until the file takes its steps again.
//
// Every read of what the area holds, on any thread, takes a Reading of the range it reads, and
// no address it reads has no page while that lives. Of the mapping calls the area makes, those
// beyond capacity() (the pages made ahead, the addresses held again after a failed growth) are
// over no text, where no reader reads; dropping old steps' pages from memory (posix_fadvise on
// the file) leaves their mapping as it is, and a read brings them back from the file. The one
// call over text puts the file's pages in a step's place: an mremap (MREMAP_FIXED) of their
// mapping over the step. Where it succeeds it is atomic for readers: the kernel unmaps the step
// and moves the file's pages there under the process's mapping lock, which a read that faults
// takes too, so the read sees the step's pages or the file's, the same bytes. Where it fails it
// is not: the kernel unmaps the destination first and may fail after (allocating for the move),
// and the step has no pages until the area maps the file there again. So that call excludes the
// step's readers, from before it until the step has pages again: a Reading that comes meanwhile
// waits, and the call waits for the Readings already there. clear(), which gives all of it
// back, excludes them too.
class LogArea {
public:
    // How much the area grows at a time.
    static constexpr qint64 kStep = qint64(1) << 20;
    // The most the area holds in memory beyond what the file has or is being given: the end
    // being written and the steps kept from the file. Once the file fails, what it was being
    // given counts too, and the area grows no more; what it had already made room for is
    // still filled (at most kMaxWaiting + kWritingAhead steps more). An area with no file
    // holds no more.
    static constexpr qint64 kMaxInMemory = 32 * kStep;

    // When the pages of a growing area are made: all at once as it grows, for an area written
    // through from its start, as text is; or as each is first touched, for one that is given
    // far more room than it mostly fills (its room beyond kMaxInMemory is then addresses only).
    enum class Pages { Ahead, OnTouch };

    explicit LogArea(Pages pages = Pages::Ahead);
    ~LogArea();
    LogArea(const LogArea &) = delete;
    LogArea &operator=(const LogArea &) = delete;

    char *data() const { return m_base; }
    // Bytes that may be written from data().
    qint64 capacity() const { return m_mapped; }
    // Makes capacity() at least `bytes`, or as near to it as the area may grow now. `used` says
    // how much has been written: bytes below it never change again and may go to the file.
    // Returns no error when capacity() reaches `bytes`, else the errno and call that say why it
    // does not: failure(), or why no memory could be had. With `whole`, the room is for one entry
    // that must fit whole: while the file takes every step, it may be larger than kMaxInMemory.
    StoreFailure reserve(qint64 bytes, qint64 used, bool whole = false);
    // What keeps the area from its file now, with the call that failed (error 0: nothing): no
    // file could be made (EROFS, EACCES, ... from open), a write or a write-out failed (ENOSPC:
    // the disk is full; EFBIG: the file size limit; EIO), a mapping failed, or the copying
    // thread could not start (EAGAIN from pthread_create). It ends when every step kept in
    // memory is in the file. It may be asked on any thread: the errno and the call are read
    // together.
    StoreFailure failure() const;
    // Gives back everything: capacity() is 0 again.
    void clear();

    // The area's file, -1 without one, and how much of the area from its start the file holds
    // as it is, on the disk: that much may be copied from the file rather than from memory, by
    // the kernel and on any thread. inFile() only grows, until clear(); it may be asked on any
    // thread, fileDescriptor() on the one that grows the area.
    int fileDescriptor() const { return m_fd; }
    qint64 inFile() const { return m_inFile.load(std::memory_order_acquire); }

    // Holds the bytes [from, to) of the area readable for as long as it lives: the area's
    // thread puts nothing in the place of a step that holds any of them meanwhile, and one that
    // comes while it does waits until the step has its pages again. It costs two atomic
    // additions and no lock. While it lives, its thread takes no other Reading of the area and
    // neither grows nor clears it: the area's thread may be waiting for it to end.
    class Reading {
    public:
        Reading(const LogArea &area, qint64 from, qint64 to);
        ~Reading() { m_readers->fetch_sub(1, std::memory_order_release); }
        Reading(const Reading &) = delete;
        Reading &operator=(const Reading &) = delete;

    private:
        std::atomic<qint64> *m_readers;
    };

private:
    // Steps waiting to be copied at most; beyond, reserve() waits for the disk.
    static constexpr qint64 kMaxWaiting = 32;
    // How far beyond the area's end its thread has pages ready.
    static constexpr qint64 kPrepareAhead = 4 * kStep;
    // Steps copied into the file whose write-out is not waited for yet: the disk works on them
    // while the thread copies the next.
    static constexpr size_t kWritingAhead = 4;
    // Steps in the file that may still be in memory before they are dropped.
    static constexpr qint64 kWriteBehind = 64;
    // How often a failing area tries its file again.
    static constexpr int kRetryMs = 250;

    // A failure as the area keeps it: the errno and the call that gave it.
    enum class Call : quint32 { None, Open, Write, WriteOut, Map, Remap, StartThread };
    struct Fault {
        int error = 0;
        Call call = Call::None;
    };
    static StoreFailure named(Fault fault);
    Fault fault() const;
    void setFault(Fault fault);

    // Maps fresh pages over [from, to); 0 or the errno.
    int mapPages(qint64 from, qint64 to);
    // The most capacity() may be now, for an entry of `entry` bytes beyond what is used.
    qint64 growthLimit(qint64 entry) const;
    // Makes the file, starts the thread and hands it the kept steps, as far as each can be.
    void retry();
    // 0 or the errno from pthread_create.
    int startThread();
    // Maps the next step beyond m_prepared, with `lock` let go meanwhile.
    void prepareStep(std::unique_lock<std::mutex> &lock);
    // Hands the full steps below `used` to the copying thread, or keeps them.
    void handOn(qint64 used);
    void copyLoop();
    struct Step {
        qint64 offset;
        bool kept;  // kept in memory before, now tried again
    };
    // The copying thread's work, with the lock let go: a step into the file and to the disk;
    // the oldest step sent waited for and put in place; no error, or the errno and its call.
    Fault copyStep(qint64 offset);
    Fault settleStep(qint64 offset);
    // Counts a step as in the file, on the disk; with the lock held.
    void settled(qint64 offset);
    // Puts the file's pages of a step the disk has in the step's place.
    Fault mapFileOver(qint64 offset);
    // Gives a step that a failed move left with no pages the text again: the file's pages, or
    // failing that fresh memory filled from the file (false).
    bool mapBack(qint64 offset);
    bool stopping() const;

    // What readers are kept from (m_replacing): nothing, a step's offset, or all of the area.
    static constexpr qint64 kNothing = -1;
    static constexpr qint64 kEverything = -2;
    static bool touches(qint64 replacing, qint64 from, qint64 to)
    {
        return replacing == kEverything
            || (replacing >= 0 && from < replacing + kStep && replacing < to);
    }
    // Keeps new readers of `replacing` out and waits for those already reading; admitReaders()
    // lets them in again, with the lock held.
    void excludeReaders(qint64 replacing);
    void admitReaders();
    // A reader's wait until `replacing` is no longer being replaced.
    void waitForReplacement(qint64 replacing) const;
    // Keeps a step in memory for `fault`; with the lock held.
    void keep(Step step, Fault fault);
    // Grows the area to `want`.
    Fault grow(qint64 want);

    Pages m_pages;
    int m_fd = -1;
    char *m_base = nullptr;
    qint64 m_reserved = 0;  // addresses held from m_base
    qint64 m_mapped = 0;  // of which usable
    qint64 m_handedOn = 0;  // steps below this are in the file, on their way there, or kept
    std::chrono::steady_clock::time_point m_nextRetry;

    // Shared with the copying thread.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Step> m_toCopy;
    std::deque<Step> m_writing;  // sent to the disk, not yet waited for
    std::vector<Step> m_kept;  // kept in memory, out of the file, until tried again
    std::atomic<qint64> m_keptCount {0};  // steps kept, those being tried again among them
    std::atomic<qint64> m_inFlight {0};  // steps handed on for the first time, not yet settled
    // fault(): the errno in the low 32 bits, the Call above them, so that a reader on another
    // thread reads both in one value, never one failure's errno with another's call.
    std::atomic<quint64> m_failure {0};
    std::atomic<qint64> m_inFile {0};  // every step below this is in the file, on the disk
    std::vector<qint64> m_settledAhead;  // steps beyond m_inFile in the file, in order
    qint64 m_prepared = 0;  // mapped from m_base, at least m_mapped where there is a file
    qint64 m_prepareTo = 0;  // how far the thread maps ahead
    bool m_busy = false;  // the thread is copying or settling a step, with the lock let go
    bool m_preparing = false;  // the thread is mapping the step at m_prepared
    bool m_stop = false;
    std::thread m_thread;

    // Readers (Reading): those that came in each of two turns, counted in the turn they found.
    // A change waits for both turns to empty, turning them over so that readers coming
    // meanwhile are counted in the other, and those see what it replaces and wait if they read
    // it: it waits only for readers that came before it.
    mutable std::atomic<qint64> m_readers[2] = {0, 0};
    std::atomic<quint64> m_readerTurn {0};
    std::atomic<qint64> m_replacing {kNothing};
    mutable std::condition_variable m_replaced;
};

inline LogArea::Reading::Reading(const LogArea &area, qint64 from, qint64 to)
{
    for (;;) {
        m_readers = &area.m_readers[area.m_readerTurn.load() & 1];
        m_readers->fetch_add(1);
        // Counted before it looks: a change that began before this sees the count and waits.
        const qint64 replacing = area.m_replacing.load();
        if (!touches(replacing, from, to))
            return;
        m_readers->fetch_sub(1, std::memory_order_release);
        area.waitForReplacement(replacing);
    }
}

}  // namespace platform
