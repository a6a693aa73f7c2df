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
// ftruncate(2): 0, or -1 with errno set.
int setFileSize(int fd, off_t size);
// pwrite(2).
ssize_t writeAt(int fd, const void *data, size_t count, off_t offset);
// sync_file_range(2): 0, or -1 with errno set.
int writeOut(int fd, off_t offset, off_t count, unsigned flags);
// Maps `length` bytes of the file from `offset` at `at`, private and with no access yet
// (mmap with MAP_FIXED), in place of what is there: MAP_FAILED with errno set when it cannot,
// which may have unmapped what was there.
void *mapFileAt(void *at, size_t length, int fd, off_t offset);
// mprotect(2): 0, or -1 with errno set.
int protect(void *at, size_t length, int protection);
// Drops the pages of [at, at + length) (madvise with MADV_DONTNEED): 0, or -1 with errno set.
int dropPages(void *at, size_t length);
// Starts `run` on `thread`: 0, or the errno that says why no thread could be made (EAGAIN: the
// process may have no more).
int startThread(std::thread &thread, std::function<void()> run);

// The same calls as the system makes them (storesystem.cpp): the definitions above are these,
// and a test's own come to them wherever it sets no fault, so that both make the very same call.
namespace system {
int openNamelessFile(const char *dir);
int setFileSize(int fd, off_t size);
ssize_t writeAt(int fd, const void *data, size_t count, off_t offset);
int writeOut(int fd, off_t offset, off_t count, unsigned flags);
void *mapFileAt(void *at, size_t length, int fd, off_t offset);
int protect(void *at, size_t length, int protection);
int dropPages(void *at, size_t length);
int startThread(std::thread &thread, std::function<void()> run);
}  // namespace system

}  // namespace platform::storecalls
