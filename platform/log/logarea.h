// SPDX-License-Identifier: MIT
#pragma once

#include "platform/systemerror.h"

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

// A growing run of memory that never moves: a large range of addresses is reserved at once and
// filled from its start as the area grows, so what is stored keeps its address and the whole
// stays one run.
//
// Where it can, the area lives in a temporary file that has no name (O_TMPFILE, mode 0600, in
// $TMPDIR or else /var/tmp, never on a file system held in memory such as tmpfs), mapped shared:
// under memory pressure the kernel writes cold pages out to it and drops them, and reads them
// back when they are touched. The file vanishes with the process, however it ends. Its space is
// allocated on disk before the area grows over it, so a full disk shows as an area that cannot
// grow, never as a fault when a page is written out.
//
// The area's end is written in anonymous memory, which is fast to fill; each full step of it is
// copied into the file by a thread of the area's own, which then maps the file's pages, holding
// the same bytes, in its place. The same thread maps fresh pages a few steps beyond the area's
// end, so that the kernel clears them off the event loop. It also sends each step to the disk at
// once and, a few dozen steps later, waits for it there and drops it from memory: left to the
// kernel, the file's pages would pile up waiting to be written until they filled the memory the
// process may use, and then every allocation in it, the next read's included, would wait for
// the disk.
// Where no such file can be made, the whole area is anonymous memory.
class LogArea {
public:
    // How much the area grows at a time.
    static constexpr qint64 kStep = qint64(1) << 20;

    // When the pages of a growing area are made: all at once as it grows, for an area written
    // through from its start, as text is; or as each is first touched, for one that is given
    // far more room than it mostly fills.
    enum class Pages { Ahead, OnTouch };

    explicit LogArea(Pages pages = Pages::Ahead);
    ~LogArea();
    LogArea(const LogArea &) = delete;
    LogArea &operator=(const LogArea &) = delete;

    char *data() const { return m_base; }
    // Bytes that may be written from data().
    qint64 capacity() const { return m_mapped; }
    // Makes capacity() at least `bytes`. `used` says how much has been written: bytes below it
    // never change again and may go to the file. Returns no error, or the errno that says why
    // the area cannot grow and the call that gave it ({ENOSPC, "posix_fallocate"}: the disk is
    // full); it is then as it was.
    SystemError reserve(qint64 bytes, qint64 used);
    // Gives back everything: capacity() is 0 again.
    void clear();

private:
    // Steps waiting to be copied at most; beyond, reserve() waits for the disk.
    static constexpr qint64 kMaxWaiting = 32;
    // How far beyond the area's end its thread has pages ready.
    static constexpr qint64 kPrepareAhead = 4 * kStep;
    // Steps copied into the file that may still be in memory, waiting for the disk.
    static constexpr qint64 kWriteBehind = 64;

    // Maps fresh pages over [from, to); 0 or the errno.
    int mapPages(qint64 from, qint64 to);
    void startThread();
    // Maps the next step beyond m_prepared, with `lock` let go meanwhile.
    void prepareStep(std::unique_lock<std::mutex> &lock);
    // Hands the full steps below `used` to the copying thread.
    void handOn(qint64 used);
    void copyLoop();
    // Writes the step copied at `offset` out to the disk, and drops an older one from memory.
    void writeBehind(qint64 offset);

    Pages m_pages;
    int m_fd = -1;
    char *m_base = nullptr;
    qint64 m_reserved = 0;  // addresses held from m_base
    qint64 m_mapped = 0;  // of which usable
    qint64 m_fileSize = 0;  // space allocated in the file
    qint64 m_handedOn = 0;  // steps below this are in the file or on their way there

    // Shared with the copying thread.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<qint64> m_toCopy;  // offsets of steps
    qint64 m_prepared = 0;  // mapped from m_base, at least m_mapped where there is a file
    qint64 m_prepareTo = 0;  // how far the thread maps ahead
    bool m_preparing = false;  // the thread is mapping the step at m_prepared
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace platform
