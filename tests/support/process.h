// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QtGlobal>

#include <sys/resource.h>
#include <sys/types.h>

// What a process uses, read from the system, for tests of leaks and idleness and for the
// benchmarks. `pid` 0 is this process.

// A "Vm...:" field of /proc/<pid>/status ("VmRSS:", "VmHWM:"), in KiB; -1 when unreadable.
long statusKiB(const char *field, pid_t pid = 0);
// The resident set, in KiB.
inline long residentKiB(pid_t pid = 0)
{
    return statusKiB("VmRSS:", pid);
}
// CPU time (user + system, every thread) the process has used, in milliseconds.
double cpuMilliseconds(pid_t pid = 0);
// The number of descriptors this process has open, as /proc/self/fd lists them (the listing's
// own descriptor included, so compare counts rather than read one alone).
int openDescriptors();
// The descriptors this process holds on regular files that have no name, such as the files
// O_TMPFILE makes (memory files from memfd_create aside).
int namelessFiles();
// What each of those files has on its disk, in bytes (its allocated blocks).
QList<qint64> namelessFilesOnDisk();
// The lowest descriptor number free now: a descriptor limit of it leaves no room for one more.
int lowestFreeDescriptor();
// This process's IPv4 socket whose own port is `port` (the client's end of a connection to a
// test's server, known by Peer::clientPort()), or -1.
int socketWithPort(quint16 port);

// A soft limit on one of this process's resources (RLIMIT_FSIZE, RLIMIT_NOFILE, ...) until it
// is lifted or goes.
class ResourceLimit {
public:
    ResourceLimit(int resource, rlim_t soft);
    ~ResourceLimit() { lift(); }
    ResourceLimit(const ResourceLimit &) = delete;
    ResourceLimit &operator=(const ResourceLimit &) = delete;

    bool set() const { return m_set; }
    void lift();

private:
    int m_resource;
    rlimit m_old {};
    bool m_set = false;
};
