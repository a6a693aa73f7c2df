// SPDX-License-Identifier: MIT
#include "support/savecalls.h"

#include "platform/log/savecalls.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace {

// Puts a gate in front of the save's copy and write calls. The saving thread passes through
// pass(), which notes the arrival and sleeps while the gate is held; the test holds, polls
// reached() and releases from another thread, all under one mutex.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_held = false;
bool g_reached = false;

void pass()
{
    std::unique_lock lock(g_mutex);
    g_reached = true;
    // Waiting gives up the mutex, so reached() and release() can run meanwhile.
    g_changed.wait(lock, [] { return !g_held; });
}

}  // namespace

namespace savegate {

void hold()
{
    const std::lock_guard lock(g_mutex);
    g_held = true;
    g_reached = false;
}

void release()
{
    const std::lock_guard lock(g_mutex);
    g_held = false;
    g_changed.notify_all();
}

bool reached()
{
    const std::lock_guard lock(g_mutex);
    return g_reached;
}

}  // namespace savegate

namespace platform::savecalls {

ssize_t copyRange(int from, loff_t *fromOffset, int to, loff_t *toOffset, size_t count)
{
    pass();
    return ::copy_file_range(from, fromOffset, to, toOffset, count, 0);
}

ssize_t writeAt(int fd, const void *data, size_t count, off_t offset)
{
    pass();
    return ::pwrite(fd, data, count, offset);
}

}  // namespace platform::savecalls
