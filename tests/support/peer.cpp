// SPDX-License-Identifier: MIT
#include "support/peer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A hang-up or an error makes this true as well, since poll reports both unasked; the recv or
// accept that follows finds out which it was. With `ms` 0 it looks once and does not block.
bool waitReadable(int fd, int ms)
{
    pollfd p {fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

sockaddr_in addressOf(const char *host, quint16 port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// "bind 127.0.0.14:4500: Address already in use (EADDRINUSE)", of errno as `call` left it;
// printed as a warning as well.
QByteArray callFailed(const char *call, const char *host, quint16 port)
{
    // Copied before anything else, because building the text below may itself change errno.
    const int number = errno;
    const char *name = ::strerrorname_np(number);
    QByteArray error = QByteArray(call) + ' ' + host + ':' + QByteArray::number(port) + ": "
        + ::strerror(number) + " (" + (name ? QByteArray(name) : QByteArray::number(number)) + ')';
    qWarning("%s", error.constData());
    return error;
}

}  // namespace

int listenOn(const char *host, quint16 port, quint16 &bound, QByteArray &error, int backlog)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs a test starts: a copy inherited there
    // would hold the port after it is closed here.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = callFailed("socket for", host, port);
        return -1;
    }
    // Lets the port be bound again while old connections on it are still in TIME_WAIT. A port with
    // a live listener is refused all the same, which is what Relay's probe relies on.
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a = addressOf(host, port);
    const bool named = ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    // listen runs only after a successful bind, so errno belongs to the call named in the error.
    // The text is made before the close, which could overwrite errno.
    if (!named || ::listen(listener, backlog) != 0) {
        error = callFailed(named ? "listen on" : "bind", host, port);
        ::close(listener);
        return -1;
    }
    // With `port` 0 the kernel has chosen the number, so it is read back from the socket.
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length);
    bound = ntohs(a.sin_port);
    error.clear();
    return listener;
}

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // send may take only a part: if 60000 of 100000 bytes go, the next round starts at byte
        // 60000 with 40000 left. EINTR means nothing was taken, so the same range is tried again.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

void closeWithReset(int fd)
{
    linger l {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// The condition is tested before the deadline, so one that already holds succeeds without any
// event being run, and one that came true in the last round still counts.
bool pumpUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns at once when nothing is pending; without this pause the wait would
        // keep a core busy.
        QThread::usleep(500);
    }
    return true;
}

void pumpFor(int ms)
{
    QDeadlineTimer deadline(ms);
    // The inner deadline ends the wait; the outer limit, a second later, is only a backstop.
    pumpUntil([&] { return deadline.hasExpired(); }, ms + 1000);
}

bool spinUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::usleep(200);
    }
    return true;
}

bool waitForHangUp(quint16 port, int timeoutMs)
{
    // The socket is found by its port among this process's descriptors.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // The entries for sockets are links to names such as "socket:[123]" that do not exist as
    // files; QDir lists such links only with QDir::System.
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        bool isNumber = false;
        const int fd = name.toInt(&isNumber);
        sockaddr_in address {};
        socklen_t length = sizeof address;
        // The port compared is the socket's own, so an accepted end in this same process, which
        // bears the server's port, is passed over.
        if (!isNumber || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0
            || address.sin_family != AF_INET || ntohs(address.sin_port) != port)
            continue;
        // POLLHUP and POLLERR are reported whatever is asked for; asking for nothing leaves
        // out what may be waiting to be read.
        pollfd p {fd, 0, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & (POLLHUP | POLLERR));
    }
    return false;
}

Peer::Peer(const char *host, quint16 port)
    : m_host(QString::fromLatin1(host))
{
    m_listener = listenOn(host, port, m_port, m_error);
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
    // An earlier client is dropped first, so after a timeout there is no connection rather than an
    // old one.
    close();
    if (m_listener < 0)
        return false;
    const bool ready = pumpUntil([&] { return waitReadable(m_listener, 0); }, timeoutMs);
    if (!ready)
        return false;
    m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    return m_client >= 0;
}

bool Peer::send(const QByteArray &bytes)
{
    return sendAll(m_client, bytes.constData(), size_t(bytes.size()));
}

// True means only that nothing more is to be had now or the limit is reached; both an end of
// stream and a failed recv give false.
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
    // The condition does the reading itself, so receiveInto() has to come before the size is
    // looked at. A closed connection ends the wait early with what had come.
    pumpUntil([&] { return !receiveInto(got, count) || got.size() >= count; }, timeoutMs);
    return got;
}

QByteArray Peer::readUntilClosed(int timeoutMs)
{
    QByteArray got;
    pumpUntil([&] { return !receiveInto(got); }, timeoutMs);
    return got;
}

QByteArray Peer::readUntil(QByteArrayView end, int timeoutMs)
{
    QByteArray got;
    // The ending is checked after all waiting bytes are taken: for "\n", an arrival of "a\nb" does
    // not end the wait.
    pumpUntil([&] { return !receiveInto(got) || got.endsWith(end); }, timeoutMs);
    return got;
}

quint16 Peer::clientPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (m_client < 0
        || ::getpeername(m_client, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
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
            // MSG_PEEK leaves the byte for a later read. While unread bytes wait, the result is 1
            // and a close behind them is not noticed, so they must be read first. An error such as
            // ECONNRESET counts as closed.
            const ssize_t n = ::recv(m_client, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        timeoutMs);
}

void Peer::close()
{
    if (m_client >= 0)
        ::close(m_client);
    // -1 marks that there is no client, so a later close() or reset() cannot close a number the
    // kernel has since given to another descriptor.
    m_client = -1;
}

void Peer::reset()
{
    if (m_client >= 0)
        closeWithReset(m_client);
    m_client = -1;
}

void Peer::shutdownWrite()
{
    ::shutdown(m_client, SHUT_WR);
}

ThreadedServer::ThreadedServer(const char *host, quint16 port)
    : m_host(QString::fromLatin1(host))
{
    m_listener = listenOn(host, port, m_port, m_error);
}

ThreadedServer::~ThreadedServer()
{
    if (m_listener >= 0)
        ::shutdown(m_listener, SHUT_RDWR);  // wakes a thread still waiting in accept
    // Joined before the listener is closed, as the thread may still be using that descriptor. A
    // `serve` already running is not interrupted: this waits until it returns.
    join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void ThreadedServer::serveOne(std::function<void(int fd)> serve)
{
    // Assigning to a std::thread that is still joinable ends the program, so the previous one is
    // waited for first.
    join();
    m_thread = std::thread([this, serve = std::move(serve)] {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            serve(fd);
    });
}

void ThreadedServer::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

JammedListener::JammedListener(const char *host, quint16 port)
{
    // A backlog of 0 leaves room for one connection in the queue: the filler takes it.
    m_listener = listenOn(host, port, m_port, m_error, 0);
    if (m_listener < 0)
        return;
    m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // m_port, not `port`, which may be 0. The kernel completes the connect without any accept, so
    // the filler stays in the queue.
    const sockaddr_in a = addressOf(host, m_port);
    if (m_filler < 0
        || ::connect(m_filler, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        m_error = callFailed("connect the filler to", host, m_port);
        if (m_filler >= 0)
            ::close(m_filler);
        m_filler = -1;
    }
}

JammedListener::~JammedListener()
{
    if (m_filler >= 0)
        ::close(m_filler);
    if (m_listener >= 0)
        ::close(m_listener);
    for (int fd : m_accepted)
        ::close(fd);
}

int JammedListener::drain()
{
    int n = 0;
    // The listener is blocking, so accept4 on an empty queue would hang; hence the check before
    // each one. The filler is counted too: with no other connection waiting, the first call
    // returns 1.
    while (waitReadable(m_listener, 0)) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        // Kept open until the destructor, so the clients taken here do not see their connections
        // close.
        m_accepted.push_back(fd);
        ++n;
    }
    return n;
}
