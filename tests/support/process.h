// SPDX-License-Identifier: MIT
#pragma once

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
