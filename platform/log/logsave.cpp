// SPDX-License-Identifier: MIT
#include "platform/log/logsave.h"

#include "platform/log/savecalls.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// What is read and written at a time: Cancel is seen between two pieces.
constexpr qint64 kPiece = qint64(8) << 20;
// How much of the file written may wait in memory for the disk. Left to the kernel, the file's
// pages would pile up until they filled the memory the process may use, and then every
// allocation in it, the event loop's included, would wait for the disk.
constexpr qint64 kWriteBehind = qint64(64) << 20;

mode_t newFileMode()
{
    // The umask can only be read by setting it; this runs on the event loop's thread, which is
    // the one that makes files.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

bool cannotCopyBetween(int error)
{
    // The two files are on file systems the kernel does not copy between, or it cannot copy
    // these: write from memory instead.
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP
        || error == EBADF;
}

}  // namespace

LogSave::LogSave(const LogText &text, const QString &path, const SaveMarks *marks)
    : m_text(text)
    , m_marks(marks)
    , m_path(path)
    , m_target(QFile::encodeName(path))
    , m_total(text.size())
    , m_storeFile(text.fileDescriptor())
    , m_mode(newFileMode())
{
    m_thread = std::thread([this] { run(); });
}

LogSave::~LogSave()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void LogSave::run()
{
    QByteArray target = m_target;
    // A link to a file: the file it names is replaced, and the link stays.
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = ::realpath(target.constData(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    int error = 0;
    mode_t mode = m_mode;
    if (::stat(target.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            error = EISDIR;
        else
            mode = st.st_mode & 0777;  // a file replaced keeps its permissions
    } else if (errno != ENOENT) {
        error = errno;  // a name too long, a folder on the way that is a file or is closed to us
    }
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".")
        : slash == 0                    ? QByteArray("/")
                                        : target.left(slash);
    QByteArray temporary = folder + (folder.endsWith('/') ? "" : "/") + ".chat-save-XXXXXX";
    if (error == 0) {
        m_out = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (m_out < 0)
            error = errno;
    }
    bool cancelled = false;
    if (m_out >= 0) {
        if (::fchmod(m_out, mode) != 0)
            error = errno;
        if (error == 0)
            error = writeAll();
        // On the disk before it takes the target's name: a crash leaves the old file or the
        // whole new one. Cancel holds until the file has its name.
        if (error == 0 && !m_cancel.load(std::memory_order_relaxed) && ::fsync(m_out) != 0)
            error = errno;
        cancelled = error == 0 && m_cancel.load(std::memory_order_relaxed);
        if (::close(m_out) != 0 && error == 0 && !cancelled)
            error = errno;
        m_out = -1;
        if (error == 0 && !cancelled && ::rename(temporary.constData(), target.constData()) != 0)
            error = errno;
        if (error != 0 || cancelled) {
            ::unlink(temporary.constData());
        } else {
            // The new name on the disk too.
            const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        }
    }
    m_error = error;
    m_state.store(error != 0      ? State::Failed
                      : cancelled ? State::Cancelled
                                  : State::Done,
                  std::memory_order_release);
}

int LogSave::writeAll()
{
    const qint64 end = m_total;
    if (!m_marks) {
        qint64 at = 0;
        const qint64 held = std::min(m_text.inFile(), end);
        if (m_storeFile >= 0 && held > 0) {
            if (const int error = copyFromFile(at, held))
                return error;
        }
        return writeFromMemory(at, end);
    }
    // With marks, the text is streamed, each mark's text before its byte, through a buffer of
    // about a piece: a write for each piece, not two for each mark.
    const char *data = m_text.data();
    constexpr qint64 kBuffer = qint64(1) << 20;
    QByteArray buffer;
    buffer.reserve(kBuffer + 256);
    const auto flush = [&](qint64 upTo) {
        const int error = writeBytes(buffer.constData(), buffer.size());
        buffer.clear();
        m_written.store(upTo, std::memory_order_relaxed);
        return error;
    };
    qint64 at = 0;
    qint64 from = 0;
    for (;;) {
        const qint64 mark = m_marks->next(from, end);
        const qint64 stop = mark < 0 ? end : mark;
        while (at < stop) {
            if (m_cancel.load(std::memory_order_relaxed))
                return 0;
            const qint64 n = std::min(std::max<qint64>(kBuffer - buffer.size(), 1), stop - at);
            {
                const LogArea::Reading reading = m_text.reading(at, at + n);
                buffer.append(data + at, n);
            }
            at += n;
            if (buffer.size() >= kBuffer) {
                if (const int error = flush(at))
                    return error;
            }
        }
        if (mark < 0 || m_cancel.load(std::memory_order_relaxed))
            break;
        buffer.append(m_marks->textAt(mark));
        from = mark + 1;
    }
    if (m_cancel.load(std::memory_order_relaxed))
        return 0;
    return flush(at);
}

int LogSave::copyFromFile(qint64 &at, qint64 to)
{
    const int fd = m_storeFile;
    while (at < to) {
        if (m_cancel.load(std::memory_order_relaxed))
            return 0;
        loff_t in = at;
        loff_t out = m_outSize;
        const ssize_t n
            = savecalls::copyRange(fd, &in, m_out, &out, size_t(std::min(kPiece, to - at)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && m_kernelCopied == 0 && cannotCopyBetween(errno))
            return 0;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;  // the rest from memory
        // The store's pages just read are not needed in memory for this.
        ::posix_fadvise(fd, off_t(at), off_t(n), POSIX_FADV_DONTNEED);
        at += n;
        m_kernelCopied += n;
        m_outSize += n;
        m_written.store(at, std::memory_order_relaxed);
        writtenUpTo(m_outSize);
    }
    return 0;
}

int LogSave::writeFromMemory(qint64 from, qint64 to)
{
    const char *data = m_text.data();
    while (from < to) {
        if (m_cancel.load(std::memory_order_relaxed))
            return 0;
        const qint64 n = std::min(kPiece, to - from);
        int error = 0;
        {
            // The kernel reads the piece from the store's memory as it writes it; the wait for
            // the disk comes after.
            const LogArea::Reading reading = m_text.reading(from, from + n);
            error = appendBytes(data + from, n);
        }
        if (error)
            return error;
        writtenUpTo(m_outSize);
        from += n;
        m_written.store(from, std::memory_order_relaxed);
    }
    return 0;
}

int LogSave::writeBytes(const char *data, qint64 count)
{
    if (const int error = appendBytes(data, count))
        return error;
    writtenUpTo(m_outSize);
    return 0;
}

int LogSave::appendBytes(const char *data, qint64 count)
{
    while (count > 0) {
        // At the file's end as counted here: the kernel's copy does not move the file offset.
        const ssize_t n = savecalls::writeAt(m_out, data, size_t(count), off_t(m_outSize));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        data += n;
        count -= n;
        m_outSize += n;
    }
    return 0;
}

void LogSave::writtenUpTo(qint64 size)
{
    // What is written goes to the disk at once; what is some way behind is waited for there and
    // dropped from memory.
    if (size - m_sent >= kPiece) {
        ::sync_file_range(m_out, off_t(m_sent), off_t(size - m_sent), SYNC_FILE_RANGE_WRITE);
        m_sent = size;
    }
    if (m_sent - m_flushed > kWriteBehind) {
        const qint64 upTo = m_sent - kWriteBehind;
        ::sync_file_range(m_out, off_t(m_flushed), off_t(upTo - m_flushed),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                              | SYNC_FILE_RANGE_WAIT_AFTER);
        ::posix_fadvise(m_out, off_t(m_flushed), off_t(upTo - m_flushed), POSIX_FADV_DONTNEED);
        m_flushed = upTo;
    }
}

}  // namespace platform
