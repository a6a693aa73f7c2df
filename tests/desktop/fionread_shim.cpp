// SPDX-License-Identifier: MIT
// Preloaded into the real program (LD_PRELOAD): on a connection to a chat server (port 4500),
// every other FIONREAD says at most 64 bytes and the next the truth, so that the socket holds
// more at a read than it said when the log made room for it, as whenever data arrives between
// the two. Every other request, and every other descriptor, is the C library's.

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>

namespace {

bool toChatServer(int fd)
{
    sockaddr_in peer {};
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0
        && peer.sin_family == AF_INET && ntohs(peer.sin_port) == 4500;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    const int result = real(fd, request, argument);
    static std::atomic<unsigned> calls {0};
    if (result == 0 && request == FIONREAD && toChatServer(fd) && calls++ % 2 == 0) {
        int *pending = static_cast<int *>(argument);
        *pending = std::min(*pending, 64);
    }
    return result;
}
