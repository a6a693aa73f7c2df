// SPDX-License-Identifier: MIT
#pragma once

#include "platform/log/logtext.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <sys/types.h>
#include <thread>

namespace platform {

// Where a save adds text of its own before some of the log's bytes (the start of each entry,
// say). Asked on the save's thread, for offsets below the end the save began with.
class SaveMarks {
public:
    virtual ~SaveMarks() = default;
    // The first mark at or after `from`, or -1 when there is none before `to`.
    virtual qint64 next(qint64 from, qint64 to) const = 0;
    // What goes into the file before the byte at `mark`.
    virtual QByteArray textAt(qint64 mark) const = 0;
};

// Saves the log's text, as it stands when the save starts, to a file, on a thread of its own:
// entries that arrive meanwhile are stored as usual and are not in the file. The file holds the
// text's UTF-8 as the log stores it, each line break one LF, and with marks (SaveMarks) their
// text before their bytes.
//
// The text is read from the store in pieces and never gathered in memory. What the store's file
// already holds as it is the kernel copies from there (copy_file_range); the rest, and all of it
// where the kernel cannot copy between the two files, is written from the store's memory. The
// file is written under a temporary name in the target's folder, flushed to the disk, and
// renamed over the target only when complete: a target that exists is replaced whole or left as
// it was. Whatever goes wrong (a full disk, no permission, a folder, a name too long, Cancel)
// removes the temporary file.
class LogSave {
public:
    enum class State { Running, Done, Failed, Cancelled };

    // Starts saving `text`'s first text.size() bytes to `path`. `text` and `marks` must outlive
    // the save, and the text must not be cleared while it runs.
    LogSave(const LogText &text, const QString &path, const SaveMarks *marks = nullptr);
    // Cancels a save still running and waits for it to end.
    ~LogSave();
    LogSave(const LogSave &) = delete;
    LogSave &operator=(const LogSave &) = delete;

    State state() const { return m_state.load(std::memory_order_acquire); }
    // Asks the save to stop; it ends Cancelled soon after, with no file, unless the file had
    // already taken its name (it is then Done).
    void cancel() { m_cancel.store(true, std::memory_order_relaxed); }
    // The bytes of the log the save takes, and how many of them are written.
    qint64 total() const { return m_total; }
    qint64 written() const { return m_written.load(std::memory_order_relaxed); }
    // Once Failed: the errno that says why.
    int error() const { return m_error; }
    // The bytes the kernel copied from the store's file.
    qint64 copiedByKernel() const { return m_kernelCopied; }
    const QString &path() const { return m_path; }

private:
    void run();
    // Each returns 0 or the errno; Cancel ends each early with 0.
    int writeAll();
    // Has the kernel copy [at, to) from the store's file, moving `at` on; where it cannot copy
    // between the two files it leaves `at` for the rest to be written from memory.
    int copyFromFile(qint64 &at, qint64 to);
    int writeFromMemory(qint64 from, qint64 to);
    int writeBytes(const char *data, qint64 count);
    // writeBytes() but for the wait for the disk (writtenUpTo()).
    int appendBytes(const char *data, qint64 count);
    // The file has `size` bytes: sends them to the disk and drops what is well behind.
    void writtenUpTo(qint64 size);

    const LogText &m_text;
    const SaveMarks *m_marks;
    QString m_path;
    QByteArray m_target;  // the path as the system takes it
    qint64 m_total;
    int m_storeFile;  // the store's file, as it was when the save began
    mode_t m_mode;  // a new file's: as the umask leaves it
    int m_out = -1;
    qint64 m_outSize = 0;  // bytes in the temporary file
    qint64 m_sent = 0;  // of which sent to the disk
    qint64 m_flushed = 0;  // of which on the disk and dropped from memory
    qint64 m_kernelCopied = 0;
    int m_error = 0;
    std::atomic<qint64> m_written {0};
    std::atomic<bool> m_cancel {false};
    std::atomic<State> m_state {State::Running};
    std::thread m_thread;
};

}  // namespace platform
