// SPDX-License-Identifier: MIT
#include "platform/net/clientsocket.h"

#include "platform/net/ipv4address.h"
#include "platform/net/linger.h"
#include "platform/net/linktimeouts.h"
#include "platform/net/socketerror.h"
#include "platform/net/socketstartup.h"

#include <QSocketNotifier>
#include <QTimer>

#include <linux/sockios.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

bool sameIgnoringAsciiCase(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x >= u'A' && x <= u'Z')
            x += u'a' - u'A';
        if (y >= u'A' && y <= u'Z')
            y += u'a' - u'A';
        if (x != y)
            return false;
    }
    return true;
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Gives a new socket what the program asks of every connection: a bounded receive buffer, and the
// time-outs that end a link whose server stopped answering. Returns 0, or the errno of the first
// option the system refused.
int setOptions(int fd)
{
    const LinkTimeouts timeouts = linkTimeouts();
    const struct {
        int level;
        int name;
        int value;
    } options[] = {
        // A bounded receive buffer bounds what one read event takes: a flood then comes in
        // pieces of about a megabyte, each stored well within a frame, so the loop keeps its
        // timers and input going. Loopback still runs at memory speed with it.
        {SOL_SOCKET, SO_RCVBUF, 1 << 20},
        {IPPROTO_TCP, TCP_USER_TIMEOUT, timeouts.unacknowledgedMs},
        {SOL_SOCKET, SO_KEEPALIVE, 1},
        {IPPROTO_TCP, TCP_KEEPIDLE, timeouts.keepaliveIdleS},
        {IPPROTO_TCP, TCP_KEEPINTVL, timeouts.keepaliveIntervalS},
        {IPPROTO_TCP, TCP_KEEPCNT, timeouts.keepaliveProbes},
    };
    for (const auto &option : options) {
        if (::setsockopt(fd, option.level, option.name, &option.value, sizeof option.value) != 0)
            return errno;
    }
    return 0;
}

// The call a failed send is told as. NOTE: a send on a non-blocking socket never times out by
// itself: ETIMEDOUT is the connection's end (the user time-out or keepalive gave up on the
// server), which the socket tells as the connection's own error, as it does when the loop sees it
// first.
const char *sendCall(int error)
{
    return error == ETIMEDOUT ? nullptr : "send";
}

// Qt requires a notifier to be disabled before its descriptor closes; deleting it later lets
// this run from inside the notifier's own activation.
void retire(std::unique_ptr<QSocketNotifier> &notifier)
{
    if (notifier) {
        notifier->setEnabled(false);
        notifier.release()->deleteLater();
    }
}

}  // namespace

void startSockets()
{
    if (const int error = startSocketLayer(); error != 0)
        throw ESocketError(socketApiErrorMessage(error, "WSAStartup"), error, "WSAStartup");
}

// --- TCustomWinSocket ---

bool TCustomWinSocket::connected() const
{
    return m_owner.active();
}

qsizetype TCustomWinSocket::sendText(QByteArrayView bytes)
{
    return m_owner.send(bytes);
}

bool TCustomWinSocket::sendFrom(std::unique_ptr<OutputSource> source)
{
    return m_owner.sendFrom(std::move(source));
}

qsizetype TCustomWinSocket::pendingInput() const
{
    int pending = 0;
    if (!connected() || ::ioctl(m_owner.m_fd, FIONREAD, &pending) != 0)
        return 0;
    return std::max(pending, 0);
}

QByteArray TCustomWinSocket::receiveText()
{
    return m_owner.receive(std::numeric_limits<qsizetype>::max());
}

QByteArray TCustomWinSocket::receiveText(qsizetype most)
{
    return m_owner.receive(most);
}

qsizetype TCustomWinSocket::pendingOutput() const
{
    return m_owner.m_outputSize;
}

// --- TClientSocket ---

void TClientSocket::setReading(bool reading)
{
    m_reading = reading;
    if (m_readNotifier)
        m_readNotifier->setEnabled(reading);
}

TClientSocket::TClientSocket(QObject *parent)
    : QObject(parent)
{
    startSockets();
}

TClientSocket::~TClientSocket()
{
    closeSocket(false, Release::Deliver);
    // The program is ending or the component goes: the loop cannot finish these any more.
    constexpr int kExitLimitMs = 5000;
    for (const std::unique_ptr<Linger> &linger : m_lingering)
        linger->finish(kExitLimitMs);
}

void TClientSocket::setAddress(const QString &address)
{
    if (sameIgnoringAsciiCase(address, m_address))
        return;
    if (active())
        throw ESocketError(QStringLiteral("Can't change value while socket is active"));
    m_address = address;
}

void TClientSocket::setActive(bool active)
{
    if (active) {
        if (m_state != State::Connected)
            open();
    } else if (m_state == State::Connected) {
        // What has arrived is shown before the end; left unread, it would turn the close into
        // a reset.
        int pending = 0;
        if (!m_peerClosed && ::ioctl(m_fd, FIONREAD, &pending) == 0 && pending > 0)
            OnRead.fire(this, m_socket);
        if (m_state == State::Connected)
            closeSocket(true, Release::Deliver);
    }
}

void TClientSocket::open()
{
    // A new attempt replaces a pending one: its late outcome must never be reported.
    closeSocket(false);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError(QStringLiteral("Can't create new socket"), errno, "socket");
    // A socket that cannot be given its options is not connected, as one that cannot be made:
    // "Connected to" on a link with no time-outs would hide a dead server for the quarter of an
    // hour Linux retransmits, which they are there to prevent. Every kernel the program runs on
    // has them, so a refusal means something outside the program forbids them (a seccomp
    // filter, a security module), which the attempt's failure tells.
    if (const int error = setOptions(fd)) {
        ::close(fd);
        throw ESocketError(socketApiErrorMessage(error, "setsockopt"), error, "setsockopt");
    }
    if (m_address.isEmpty()) {
        ::close(fd);
        throw ESocketError(QStringLiteral("No address specified"));
    }

    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(connectAddress(m_address));
    peer.sin_port = htons(m_port);
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        throw ESocketError(socketApiErrorMessage(error, "connect"), error, "connect");
    }

    // Even a connection made at once is reported from the loop: the socket is writable then.
    m_fd = fd;
    m_state = State::Connecting;
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
            [this] { dispatch([this] { onWritable(); }); });
}

void TClientSocket::onWritable()
{
    if (m_state == State::Connecting) {
        finishConnecting();
        return;
    }
    if (const int error = write())
        failConnection(error, sendCall(error));
    if (m_peerClosed && m_outputSize == 0) {
        closeSocket(true);
        return;
    }
    updateWriteNotifier();
}

void TClientSocket::finishConnecting()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    // NOTE: a reset in the middle of the handshake is ECONNREFUSED; ECONNRESET (or EPIPE, after
    // the server's FIN) means the connection was made, and the server may have sent all it had
    // and reset it before the loop came here, with what it sent still waiting to be read. That
    // is shown, then the reset told, as for a reset that comes later.
    const bool resetOnceMade = error == ECONNRESET || error == EPIPE;
    if (error != 0 && !resetOnceMade) {
        closeSocket(false);
        throw ESocketError(asyncSocketErrorMessage(error), error);
    }
    m_resetError = resetOnceMade ? ECONNRESET : 0;
    m_state = State::Connected;
    retire(m_writeNotifier);
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    m_reading = true;
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this,
            [this] { dispatch([this] { onReadable(); }); });
    OnConnect.fire(this, m_socket);
}

void TClientSocket::onReadable()
{
    int pending = 0;
    if (::ioctl(m_fd, FIONREAD, &pending) == 0 && pending > 0) {
        if (OnRead.isBound())
            OnRead.fire(this, m_socket);
        else
            m_socket.receiveText();  // nobody listens: drop it rather than spin
        return;
    }
    // NOTE: poll marks a socket at end of stream, or with an error waiting, as readable. Data
    // that came before the close has been read by now: FIONREAD counted it first.
    if (m_resetError != 0)
        failConnection(m_resetError);
    char byte;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK);
    if (n > 0)
        return;  // data arrived since FIONREAD; the next activation reads it
    if (n == 0) {
        // The server has closed its sending side, but it may still read: what waits goes out
        // first, and the connection ends when it has (or when sending fails).
        retire(m_readNotifier);
        m_peerClosed = true;
        if (m_outputSize == 0)
            closeSocket(true);
        return;
    }
    if (wouldBlock(errno))
        return;
    failConnection(errno);
}

qsizetype TClientSocket::send(QByteArrayView bytes)
{
    if (!active() || bytes.isEmpty())
        return 0;
    if (const int error = write(bytes))
        failConnection(error, sendCall(error));
    updateWriteNotifier();
    return bytes.size();
}

bool TClientSocket::sendFrom(std::unique_ptr<OutputSource> source)
{
    if (!active())
        return false;
    m_outputSize += source->remaining();
    m_output.push_back({QByteArray(), std::move(source)});
    if (const int error = write())
        failConnection(error, sendCall(error));
    updateWriteNotifier();
    return true;
}

QByteArray TClientSocket::receive(qsizetype most)
{
    if (!active())
        return {};
    int pending = 0;
    if (::ioctl(m_fd, FIONREAD, &pending) != 0 || pending <= 0 || most <= 0)
        return {};
    pending = int(std::min<qsizetype>(pending, most));
    QByteArray bytes(pending, Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::recv(m_fd, bytes.data(), size_t(pending), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (wouldBlock(errno))
            return {};
        failConnection(errno, "recv");
    }
    bytes.truncate(n);
    return bytes;
}

int TClientSocket::write(QByteArrayView more)
{
    // What one call sends from sources at most: a source may hold far more than the system's
    // buffers, and a fast peer would keep this loop going with the event loop held.
    constexpr qint64 kSourceStep = qint64(1) << 20;
    qint64 fromSources = 0;
    m_sourceWaiting = false;
    for (;;) {
        const bool fromQueue = !m_output.empty();
        OutputSource *source = fromQueue ? m_output.front().source.get() : nullptr;
        QByteArrayView next;
        if (source) {
            if (fromSources >= kSourceStep)
                break;
            try {
                next = source->next();
            } catch (...) {
                dropSource();
                throw;
            }
            if (next.isEmpty()) {
                if (source->remaining() > 0) {
                    m_sourceWaiting = true;
                    break;
                }
                dropSource();
                continue;
            }
        } else {
            next = fromQueue ? QByteArrayView(m_output.front().bytes).sliced(m_outputHead) : more;
        }
        if (next.isEmpty())
            return 0;
        const ssize_t n
            = ::send(m_fd, next.data(), size_t(next.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // NOTE: Linux reports a reset that comes after the peer's FIN as EPIPE, the error
            // of writing after one's own shutdown, which this side never does.
            if (errno == EPIPE && (m_peerClosed || m_resetError != 0))
                return ECONNRESET;
            if (!wouldBlock(errno))
                return errno;
            break;
        }
        if (!fromQueue) {
            more = more.sliced(n);
            continue;
        }
        m_outputSize -= n;
        if (source) {
            fromSources += n;
            try {
                source->taken(n);
            } catch (...) {
                dropSource();
                throw;
            }
            continue;
        }
        m_outputHead += n;
        if (m_outputHead == m_output.front().bytes.size()) {
            m_output.pop_front();
            m_outputHead = 0;
        }
    }
    if (!more.isEmpty()) {
        m_output.push_back({QByteArray(more.data(), more.size()), nullptr});
        m_outputSize += more.size();
    }
    return 0;
}

void TClientSocket::dropSource()
{
    m_outputSize -= m_output.front().source->remaining();
    m_output.pop_front();
}

void TClientSocket::updateWriteNotifier()
{
    if (m_state != State::Connected)
        return;
    // A source with nothing to send now is asked again shortly; the socket's writability would
    // only wake the loop at once.
    if (m_sourceWaiting) {
        if (!m_sourceTimer) {
            m_sourceTimer = std::make_unique<QTimer>();
            m_sourceTimer->setSingleShot(true);
            m_sourceTimer->setInterval(5);
            connect(m_sourceTimer.get(), &QTimer::timeout, this, [this] {
                if (m_state == State::Connected)
                    dispatch([this] { onWritable(); });
            });
        }
        m_sourceTimer->start();
        retire(m_writeNotifier);
        return;
    }
    // After the server's close the notifier stays on: its next activation ends the connection.
    const bool waiting = m_outputSize > 0 || m_peerClosed;
    if (waiting && !m_writeNotifier) {
        m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
                [this] { dispatch([this] { onWritable(); }); });
    } else if (!waiting) {
        retire(m_writeNotifier);
    }
}

void TClientSocket::closeSocket(bool fireDisconnect, Release release)
{
    const bool wasConnected = m_state == State::Connected;
    retire(m_readNotifier);
    retire(m_writeNotifier);
    if (m_fd >= 0) {
        int unacknowledged = 0;
        if (wasConnected && !m_peerClosed && release == Release::Deliver
            && ::ioctl(m_fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) {
            m_lingering.push_back(std::make_unique<Linger>(m_fd));
            if (!m_lingerTimer) {
                m_lingerTimer = std::make_unique<QTimer>();
                m_lingerTimer->setInterval(Linger::kPollMs);
                connect(m_lingerTimer.get(), &QTimer::timeout, this, [this] { lingerTick(); });
            }
            m_lingerTimer->start();
        } else {
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
        m_fd = -1;
    }
    m_state = State::Idle;
    m_peerClosed = false;
    m_resetError = 0;
    m_output.clear();
    m_sourceWaiting = false;
    if (m_sourceTimer)
        m_sourceTimer->stop();
    m_outputHead = 0;
    m_outputSize = 0;
    // Fired last, with the socket already idle, so a handler may open a new connection.
    if (wasConnected && fireDisconnect)
        OnDisconnect.fire(this, m_socket);
}

void TClientSocket::lingerTick()
{
    std::erase_if(m_lingering,
                  [](const std::unique_ptr<Linger> &linger) { return linger->done(); });
    if (m_lingering.empty())
        m_lingerTimer->stop();
}

void TClientSocket::failConnection(int error, const char *api)
{
    closeSocket(true);
    throw ESocketError(socketErrorMessage(error, api), error, api);
}

}  // namespace platform
