// SPDX-License-Identifier: MIT
#include "platform/net/linger.h"

#include <linux/sockios.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Linger::Linger(int fd)
    : m_fd(fd)
{
    ::shutdown(m_fd, SHUT_WR);
    m_sinceProgress.start();
}

Linger::~Linger()
{
    const int saved = errno;
    ::close(m_fd);
    errno = saved;
}

bool Linger::done()
{
    // A bounded amount each time, so a flood cannot hold the loop here.
    static char scratch[1 << 16];
    for (int reads = 0; reads < 32;) {
        const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) {
            ++reads;
            continue;
        }
        if (n == 0)
            return true;  // nothing more can arrive
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return true;  // the connection failed: nothing more can be delivered
        break;
    }
    int unacknowledged = 0;
    if (::ioctl(m_fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged <= 0)
        return true;
    if (unacknowledged < m_unacknowledged) {
        m_unacknowledged = unacknowledged;
        m_sinceProgress.restart();
    }
    return m_sinceProgress.hasExpired(kStallMs);
}

void Linger::finish(int limitMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && !elapsed.hasExpired(limitMs)) {
        pollfd p {m_fd, POLLIN, 0};
        ::poll(&p, 1, kPollMs);
    }
}

}  // namespace platform
