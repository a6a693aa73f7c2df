// SPDX-License-Identifier: MIT
#include "support/process.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

// Measures a process through the kernel's own accounts: text under /proc, a CPU clock and resource
// limits. The two readings that take a pid work on another process too, while the descriptor
// functions list /proc/self/fd afresh at each call and so see only the caller. Failures of the pid
// readings come back as -1. ResourceLimit saves the old limit when made and puts it back in
// lift().
long statusKiB(const char *field, pid_t pid)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid)
                     : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double cpuMilliseconds(pid_t pid)
{
    clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
    // For pid 0 the clock stays the calling process's own.
    if (pid != 0 && ::clock_getcpuclockid(pid, &clock) != 0)
        return -1;
    timespec t {};
    if (::clock_gettime(clock, &t) != 0)
        return -1;
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

int socketWithPort(quint16 port)
{
    const QStringList fds
        = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : fds) {
        bool isNumber = false;
        const int fd = name.toInt(&isNumber);
        struct stat st {};
        sockaddr_in own {};
        socklen_t length = sizeof own;
        // A longer address, such as an IPv6 one, is cut to fit `own`, so the family is checked
        // before the port is trusted to be one.
        if (isNumber && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &length) == 0
            && own.sin_family == AF_INET && ntohs(own.sin_port) == port)
            return fd;
    }
    return -1;
}

int namelessFiles()
{
    return int(namelessFilesOnDisk().size());
}

QList<qint64> namelessFilesOnDisk()
{
    QList<qint64> files;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : fds) {
        const QByteArray link = "/proc/self/fd/" + name.toLatin1();
        char target[512] = {};
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        struct stat st {};
        // Memory files have no links either, so only their target's name tells them apart. stat()
        // follows the descriptor's link to the open file itself. st_blocks counts 512-byte units
        // whatever the file system's block size: 8 give 4096 bytes.
        if (n > 0 && !QByteArray(target, int(n)).startsWith("/memfd:")
            && ::stat(link.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0)
            files.append(qint64(st.st_blocks) * 512);
    }
    return files;
}

int lowestFreeDescriptor()
{
    // open() takes the lowest free number, which close() then frees again.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd;
}

ResourceLimit::ResourceLimit(int resource, rlim_t soft)
    : m_resource(resource)
{
    if (::getrlimit(m_resource, &m_old) != 0)
        return;
    // The hard limit is kept, since an unprivileged process could not raise it again.
    rlimit limit = m_old;
    limit.rlim_cur = soft;
    m_set = ::setrlimit(m_resource, &limit) == 0;
}

void ResourceLimit::lift()
{
    // Without a limit set there is nothing to restore, so a second lift(), or the destructor after
    // one, does nothing.
    if (m_set)
        ::setrlimit(m_resource, &m_old);
    m_set = false;
}
