// SPDX-License-Identifier: MIT
#include "peer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool waitReadable(int fd, int ms)
{
    pollfd p {fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace

bool pumpUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

void pumpFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

int listenOn(const char *host, quint16 port, quint16 &bound, int backlog)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || ::listen(listener, backlog) != 0) {
        ::close(listener);
        return -1;
    }
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length);
    bound = ntohs(a.sin_port);
    return listener;
}

Peer::Peer(const char *host, quint16 port)
{
    m_listener = listenOn(host, port, m_port);
}

Peer::~Peer()
{
    close();
    closeListener();
}

void Peer::closeListener()
{
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

bool Peer::accept(int timeoutMs)
{
    close();
    const bool ready = pumpUntil([&] { return waitReadable(m_listener, 0); }, timeoutMs);
    if (!ready)
        return false;
    m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    return m_client >= 0;
}

bool Peer::send(const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n
            = ::send(m_client, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += n;
    }
    return true;
}

bool Peer::receiveInto(QByteArray &got, qsizetype limit)
{
    while (got.size() < limit && waitReadable(m_client, 0)) {
        char buffer[65536];
        const ssize_t n = ::recv(m_client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return false;
        got.append(buffer, n);
    }
    return true;
}

QByteArray Peer::read(qsizetype count, int timeoutMs)
{
    QByteArray got;
    pumpUntil([&] { return !receiveInto(got, count) || got.size() >= count; }, timeoutMs);
    return got;
}

QByteArray Peer::readUntilClosed(int timeoutMs)
{
    QByteArray got;
    pumpUntil([&] { return !receiveInto(got); }, timeoutMs);
    return got;
}

QByteArray Peer::readFor(int ms)
{
    QByteArray got;
    QDeadlineTimer deadline(ms);
    pumpUntil([&] { return !receiveInto(got) || deadline.hasExpired(); }, ms + 1000);
    return got;
}

bool Peer::waitForClose(int timeoutMs)
{
    return pumpUntil(
        [&] {
            char byte;
            const ssize_t n = ::recv(m_client, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        timeoutMs);
}

void Peer::close()
{
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
}

void Peer::reset()
{
    if (m_client < 0)
        return;
    linger l {1, 0};
    ::setsockopt(m_client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

void Peer::shutdownWrite()
{
    ::shutdown(m_client, SHUT_WR);
}
