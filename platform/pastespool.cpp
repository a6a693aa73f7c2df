// SPDX-License-Identifier: MIT
#include "platform/pastespool.h"

#include "platform/exception.h"

#include <QString>

#include <linux/magic.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// Pieces of this size go to the file at once; each step of kStep is sent to the disk as it
// fills and let go of the page cache a few steps later, so that the paste's dirty pages stay
// bounded.
constexpr qsizetype kPiece = qsizetype(1) << 20;
constexpr qint64 kStep = qint64(8) << 20;
constexpr qint64 kWritingSteps = 3;

[[noreturn]] void fail(int error)
{
    throw EOutOfResources(
        QStringLiteral("Not pasted: the paste could not be kept: %1").arg(qt_error_string(error)),
        error);
}

bool heldInMemory(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return true;
    return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// A nameless file where the log's store puts its own: $TMPDIR, else /var/tmp, on a disk.
int openNamelessFile()
{
    const char *candidates[] = {std::getenv("TMPDIR"), "/var/tmp"};
    for (const char *dir : candidates) {
        if (!dir || !*dir)
            continue;
        const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        if (!heldInMemory(fd))
            return fd;
        ::close(fd);
    }
    return -1;
}

// Where `bytes` may be cut so that what comes before converts as it would in the whole: before
// a character whose bytes have not all come yet, if the last three bytes start one.
qsizetype utf8Cut(QByteArrayView bytes)
{
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, bytes.size()); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (byte < 0x80)
            break;
        if (byte < 0xc0)
            continue;
        const qsizetype length = byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : byte < 0xf8 ? 4 : 1;
        return length > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

}  // namespace

PasteSpool::PasteSpool(Encoding encoding)
    : m_encoding(encoding)
    , m_decoder(encoding == Encoding::Utf8 ? QStringConverter::Utf8 : QStringConverter::Latin1,
                QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom)
{
    m_fd = openNamelessFile();
    if (m_fd < 0) {
        m_inMemory = true;
        m_fd = ::memfd_create("chatclient-paste", MFD_CLOEXEC);
        if (m_fd < 0)
            fail(errno);
    }
    m_buffer.reserve(kPiece + 4 * 1024);
}

PasteSpool::~PasteSpool()
{
    ::close(m_fd);
}

void PasteSpool::append(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const QByteArrayView part = bytes.first(std::min<qsizetype>(bytes.size(), kPiece / 4));
        bytes = bytes.sliced(part.size());
        convert(part);
        if (m_buffer.size() >= kPiece)
            flush();
    }
}

void PasteSpool::convert(QByteArrayView part, bool last)
{
    // A character cut between two pieces is converted with the rest of it: the bytes of one
    // that has not all come are held until the next piece, or the end.
    QByteArray joined;
    if (!m_held.isEmpty()) {
        joined = m_held + part.toByteArray();
        part = joined;
    }
    const qsizetype cut = last || m_encoding == Encoding::Latin1 ? part.size() : utf8Cut(part);
    m_held = part.sliced(cut).toByteArray();
    const QString text = m_decoder.decode(part.first(cut));
    {
        qsizetype from = 0;
        const auto take = [&](qsizetype to) {
            if (to > from) {
                m_buffer += QStringView(text).sliced(from, to - from).toUtf8();
                m_characters += to - from;
                m_endsInBreak = false;
            }
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c != u'\r' && c != u'\n') {
                m_afterCr = false;
                if ((c < u' ' && c != u'\t') || c == u'\x7f')
                    ++m_controls;
                continue;
            }
            take(i);
            from = i + 1;
            // The LF of a CR LF, which may have come in the piece before.
            if (c == u'\n' && m_afterCr) {
                m_afterCr = false;
                continue;
            }
            m_buffer += "\r\n";
            ++m_characters;
            m_endsInBreak = true;
            m_afterCr = c == u'\r';
        }
        take(text.size());
    }
}

void PasteSpool::finish()
{
    // A character left unfinished at the end is ill-formed: U+FFFD for each of its bytes, as
    // Qt's conversion of the whole makes it.
    convert(QByteArrayView(), true);
    flush();
}

void PasteSpool::flush()
{
    m_size = m_written + m_buffer.size();
    if (m_inMemory && m_size > kInMemoryMost) {
        throw EOutOfResources(
            QStringLiteral("Not pasted: a paste this large is kept on disk until it is whole, "
                           "and neither TMPDIR nor /var/tmp can hold a file on a disk"),
            ENOSPC);
    }
    qsizetype done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::pwrite(m_fd, m_buffer.constData() + done,
                                   size_t(m_buffer.size() - done), off_t(m_written + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : ENOSPC);
        done += n;
    }
    m_written += done;
    m_buffer.clear();
    if (m_inMemory)
        return;
    // Each full step starts on its way to the disk at once; the one kWritingSteps behind it,
    // which the disk has had all that time, is waited for (rarely at all) and leaves the page
    // cache.
    for (; m_written - m_writeStarted >= kStep; m_writeStarted += kStep) {
        if (::sync_file_range(m_fd, m_writeStarted, kStep, SYNC_FILE_RANGE_WRITE) != 0)
            fail(errno);
    }
    while (m_writeStarted - m_writtenOut > kWritingSteps * kStep) {
        if (::sync_file_range(m_fd, m_writtenOut, kStep,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                  | SYNC_FILE_RANGE_WAIT_AFTER)
            != 0)
            fail(errno);
        ::posix_fadvise(m_fd, m_writtenOut, kStep, POSIX_FADV_DONTNEED);
        m_writtenOut += kStep;
    }
}

QByteArray PasteSpool::read(qint64 from, qint64 most) const
{
    QByteArray out(qsizetype(std::clamp<qint64>(m_written - from, 0, most)), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n
            = ::pread(m_fd, out.data() + done, size_t(out.size() - done), off_t(from + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : EIO);
        done += n;
    }
    if (!m_inMemory)
        ::posix_fadvise(m_fd, from, out.size(), POSIX_FADV_DONTNEED);
    return out;
}

QString PasteSpool::text() const
{
    // Every CR held is the start of a CR LF.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text;
    text.reserve(qsizetype(m_characters));
    for (qint64 at = 0; at < m_written; at += kPiece) {
        QByteArray piece = read(at, kPiece);
        piece.removeIf([](char c) { return c == '\r'; });
        text += decoder.decode(piece);
    }
    return text;
}

}  // namespace platform
