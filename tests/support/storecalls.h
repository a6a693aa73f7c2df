// SPDX-License-Identifier: MIT
#pragma once

#include <QList>

// The log's store's system calls (platform/log/storecalls.h) as a test makes them fail: linked in
// place of the platform's, each one is the system's own until the test sets a fault on it.
namespace storefaults {

enum class Call { Open, SetFileSize, Write, WriteOut, MapFile, Protect, DropPages, StartThread };

// Every later call of `call` fails with `error`, as the system's would; 0 ends the fault. A
// write-out fails where it is waited for, as an error at the disk shows; a failing mapping of
// the file first unmaps its destination, as the kernel's may.
void fail(Call call, int error);
void clearAll();

// While set, a failing mapping of the file, having unmapped its destination, puts a page of the
// test's own in the hole 64 MiB on (or at its end, if it is shorter), as another thread's
// mapping may: filled with kTakenByte, and listed by takenPages() until releaseTakenPages().
void takeTheHole(bool take);
constexpr unsigned char kTakenByte = 0x5a;
QList<unsigned char *> takenPages();
void releaseTakenPages();

}  // namespace storefaults
