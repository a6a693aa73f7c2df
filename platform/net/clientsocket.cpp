// SPDX-License-Identifier: MIT
#include "platform/net/clientsocket.h"

#include "platform/net/socketerror.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

int g_startupError = 0;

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
    if (g_startupError != 0)
        throw ESocketError(socketApiErrorMessage(g_startupError, "WSAStartup"));
}

void testing::setSocketStartupError(int posixErrno)
{
    g_startupError = posixErrno;
}

std::optional<quint32> parseIPv4(QStringView text)
{
    quint32 address = 0;
    int parts = 0;
    qsizetype i = 0;
    while (parts < 4) {
        if (parts > 0) {
            if (i >= text.size() || text[i] != u'.')
                return std::nullopt;
            ++i;
        }
        quint32 value = 0;
        int digits = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 4) {
            value = value * 10 + (text[i].unicode() - u'0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return std::nullopt;
        address = (address << 8) | value;
        ++parts;
    }
    if (i != text.size())
        return std::nullopt;
    return address;
}

// --- TCustomWinSocket ---

bool TCustomWinSocket::connected() const
{
    return m_owner.m_state == TClientSocket::State::Connected;
}

qsizetype TCustomWinSocket::sendText(QByteArrayView bytes)
{
    if (!connected())
        return 0;
    if (bytes.isEmpty())
        return 0;
    qsizetype sent = 0;
    if (m_output.empty()) {
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_owner.m_fd, bytes.data() + sent, size_t(bytes.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent += n;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (wouldBlock(errno))
                break;
            m_owner.failConnection(socketApiErrorMessage(errno, "send"));
        }
    }
    if (sent < bytes.size()) {
        m_output.emplace_back(bytes.data() + sent, bytes.size() - sent);
        m_outputSize += bytes.size() - sent;
        m_owner.updateWriteNotifier();
    }
    return bytes.size();
}

QByteArray TCustomWinSocket::receiveText()
{
    if (!connected())
        return {};
    int pending = 0;
    if (::ioctl(m_owner.m_fd, FIONREAD, &pending) != 0 || pending <= 0)
        return {};
    QByteArray bytes(pending, Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::recv(m_owner.m_fd, bytes.data(), size_t(pending), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (wouldBlock(errno))
            return {};
        m_owner.failConnection(socketApiErrorMessage(errno, "recv"));
    }
    bytes.truncate(n);
    return bytes;
}

// --- TClientSocket ---

TClientSocket::TClientSocket(QObject *parent)
    : QObject(parent)
{
    startSockets();
}

TClientSocket::~TClientSocket()
{
    closeSocket(false);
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
        closeSocket(true);
    }
}

void TClientSocket::open()
{
    // A new attempt replaces a pending one: its late outcome must never be reported.
    closeSocket(false);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError(QStringLiteral("Can't create new socket"));
    // A bounded receive buffer bounds what one read event takes: a flood then comes in pieces
    // of about a megabyte, each stored well within a frame, so the loop keeps its timers and
    // input going. Loopback still runs at memory speed with it.
    const int receiveBuffer = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (m_address.isEmpty()) {
        ::close(fd);
        throw ESocketError(QStringLiteral("No address specified"));
    }

    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(parseIPv4(m_address).value_or(INADDR_NONE));
    peer.sin_port = htons(m_port);
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        throw ESocketError(socketApiErrorMessage(error, "connect"));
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
    if (const int error = flushOutput())
        failConnection(socketApiErrorMessage(error, "send"));
    updateWriteNotifier();
}

void TClientSocket::finishConnecting()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        closeSocket(false);
        throw ESocketError(asyncSocketErrorMessage(error));
    }
    m_state = State::Connected;
    retire(m_writeNotifier);
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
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
    char byte;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK);
    if (n > 0)
        return;  // data arrived since FIONREAD; the next activation reads it
    if (n == 0) {
        closeSocket(true);
        return;
    }
    if (wouldBlock(errno))
        return;
    failConnection(asyncSocketErrorMessage(errno));
}

int TClientSocket::flushOutput()
{
    TCustomWinSocket &s = m_socket;
    while (!s.m_output.empty()) {
        const QByteArray &front = s.m_output.front();
        const ssize_t n
            = ::send(m_fd, front.constData() + s.m_outputHead,
                     size_t(front.size() - s.m_outputHead), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return wouldBlock(errno) ? 0 : errno;
        }
        s.m_outputHead += n;
        s.m_outputSize -= n;
        if (s.m_outputHead == front.size()) {
            s.m_output.pop_front();
            s.m_outputHead = 0;
        }
    }
    return 0;
}

void TClientSocket::updateWriteNotifier()
{
    if (m_state != State::Connected)
        return;
    const bool waiting = m_socket.m_outputSize > 0;
    if (waiting && !m_writeNotifier) {
        m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
                [this] { dispatch([this] { onWritable(); }); });
    } else if (!waiting) {
        retire(m_writeNotifier);
    }
}

void TClientSocket::closeSocket(bool fireDisconnect)
{
    const bool wasConnected = m_state == State::Connected;
    retire(m_readNotifier);
    retire(m_writeNotifier);
    if (m_fd >= 0) {
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
        m_fd = -1;
    }
    m_state = State::Idle;
    m_socket.m_output.clear();
    m_socket.m_outputHead = 0;
    m_socket.m_outputSize = 0;
    // Fired last, with the socket already idle, so a handler may open a new connection.
    if (wasConnected && fireDisconnect)
        OnDisconnect.fire(this, m_socket);
}

void TClientSocket::failConnection(const QString &message)
{
    closeSocket(true);
    throw ESocketError(message);
}

}  // namespace platform
