// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <functional>
#include <thread>

namespace platform::storecalls {

// The system calls through which the log's store reaches its file, each as the system has it.
// They have a file of their own (storecalls.cpp), so that a test links its own definitions in
// place of all of them and makes any one fail as a disk, the kernel or a process limit can.

// A nameless file in `dir` (open with O_TMPFILE): its descriptor, or -1 with errno set.
int openNamelessFile(const char *dir);
// pwrite(2).
ssize_t writeAt(int fd, const void *data, size_t count, off_t offset);
// sync_file_range(2): 0, or -1 with errno set.
int writeOut(int fd, off_t offset, off_t count, unsigned flags);
// Maps `length` bytes of the file from `offset`, shared, at an address the kernel chooses:
// MAP_FAILED with errno set when it cannot.
void *mapFile(int fd, off_t offset, size_t length);
// Moves the mapping at `from` to `to` (mremap with MREMAP_FIXED), in place of what is there:
// MAP_FAILED with errno set when it cannot.
void *moveMapping(void *from, size_t length, void *to);
// Starts `run` on `thread`: 0, or the errno that says why no thread could be made (EAGAIN: the
// process may have no more).
int startThread(std::thread &thread, std::function<void()> run);

// The same calls as the system makes them (storesystem.cpp): the definitions above are these,
// and a test's own come to them wherever it sets no fault, so that both make the very same call.
namespace system {
int openNamelessFile(const char *dir);
ssize_t writeAt(int fd, const void *data, size_t count, off_t offset);
int writeOut(int fd, off_t offset, off_t count, unsigned flags);
void *mapFile(int fd, off_t offset, size_t length);
void *moveMapping(void *from, size_t length, void *to);
int startThread(std::thread &thread, std::function<void()> run);
}  // namespace system

}  // namespace platform::storecalls
