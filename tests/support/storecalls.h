// SPDX-License-Identifier: MIT
#pragma once

// The log's store's system calls (platform/log/storecalls.h) as a test makes them fail: linked in
// place of the platform's, each one is the system's own until the test sets a fault on it.
namespace storefaults {

enum class Call { Open, Write, WriteOut, MapFile, MoveMapping, StartThread };

// Every later call of `call` fails with `error`, as the system's would; 0 ends the fault. A
// write-out fails where it is waited for, as an error at the disk shows; a failing move first
// unmaps its destination, as the kernel's may, and returns a millisecond later.
void fail(Call call, int error);
void clearAll();

}  // namespace storefaults
