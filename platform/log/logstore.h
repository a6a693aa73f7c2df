// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <atomic>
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
// copied into the file by a thread of the area's own and then replaced by the file's pages,
// which hold the same bytes. The thread also sends each step to the disk at once and, a few
// dozen steps later, waits for it there and drops it from memory: left to the kernel, the
// file's pages would pile up waiting to be written until they filled the memory the process may
// use, and then every allocation in it, the next read's included, would wait for the disk.
// Where no such file can be made, the whole area is anonymous memory.
class LogArea {
public:
    // How much the area grows at a time.
    static constexpr qint64 kStep = qint64(1) << 20;

    LogArea();
    ~LogArea();
    LogArea(const LogArea &) = delete;
    LogArea &operator=(const LogArea &) = delete;

    char *data() const { return m_base; }
    // Bytes that may be written from data().
    qint64 capacity() const { return m_mapped; }
    // Makes capacity() at least `bytes`. `used` says how much has been written: bytes below it
    // never change again and may go to the file. Returns 0, or the errno that says why the area
    // cannot grow (ENOSPC: the disk is full); it is then as it was.
    int reserve(qint64 bytes, qint64 used);
    // Gives back everything: capacity() is 0 again.
    void clear();

private:
    // Steps waiting to be copied at most; beyond, reserve() waits for the disk.
    static constexpr qint64 kMaxWaiting = 32;
    // Steps copied into the file that may still be in memory, waiting for the disk.
    static constexpr qint64 kWriteBehind = 64;

    // Hands the full steps below `used` to the copying thread.
    void handOn(qint64 used);
    // Maps the file over the steps its thread has copied.
    void takeCopied();
    void copyLoop();
    // Writes the step copied at `offset` out to the disk, and drops an older one from memory.
    void writeBehind(qint64 offset);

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
    std::deque<std::pair<qint64, int>> m_copied;  // offsets and the copy's errno
    // m_copied is not empty: read without the lock, so that an append that finds nothing copied
    // costs no lock (and no deque, which allocates as it is made).
    std::atomic<bool> m_anyCopied {false};
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace platform
