// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <sys/types.h>

namespace platform::savecalls {

// The system calls through which a save (LogSave) writes its file, each as the system has it.
// They have a file of their own (savecalls.cpp), so that a test links its own definitions in
// place of them and holds a save in the middle.

// copy_file_range(2), with no flags.
ssize_t copyRange(int from, loff_t *fromOffset, int to, loff_t *toOffset, size_t count);
// pwrite(2).
ssize_t writeAt(int fd, const void *data, size_t count, off_t offset);

}  // namespace platform::savecalls
