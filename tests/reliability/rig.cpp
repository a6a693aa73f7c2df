// SPDX-License-Identifier: MIT
#include "rig.h"

#include "peer.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

// Gives the reliability tests their recorders, a chat wired to a socket, a blocking server thread
// and measurements of the process. ErrorRecorder diverts exceptions into a list for as long as it
// lives. ChatRig passes socket events on to the chat and marks the time of a read, by which
// RecordingView tells received text from echoes.
ErrorRecorder::ErrorRecorder()
{
    m_previous = platform::setExceptionHandler(
        [this](const platform::Exception &e) { messages << e.message(); });
}

ErrorRecorder::~ErrorRecorder()
{
    // The installed handler captures this object, so it must not stay behind. Nested recorders
    // have to end in reverse order for the right handler to return.
    platform::setExceptionHandler(m_previous);
}

void RecordingView::appendToLog(QByteArrayView utf8)
{
    if (keepEntries)
        entries.emplace_back(utf8.toByteArray());
    if (reading)
        received += utf8;
    if (onEntry)
        onEntry(utf8);
}

QByteArray RecordingView::joined() const
{
    QByteArray all;
    for (const QByteArray &e : entries)
        all += e;
    return all;
}

ChatRig::ChatRig(quint16 port)
{
    client.setPort(port);
    client.OnConnect.bind([this](QObject *, platform::TCustomWinSocket &) {
        ++connects;
        chat.connected();
    });
    client.OnRead.bind([this](QObject *, platform::TCustomWinSocket &) {
        view.reading = true;
        // The guard clears the flag even if received() throws; otherwise later echoes would be
        // counted as received.
        const auto done = qScopeGuard([this] { view.reading = false; });
        chat.received();
    });
    client.OnDisconnect.bind([this](QObject *, platform::TCustomWinSocket &) {
        ++disconnects;
        chat.disconnected();
    });
}

ThreadedServer::ThreadedServer(const char *host, quint16 port)
{
    m_listener = listenOn(host, port, m_port);
}

ThreadedServer::~ThreadedServer()
{
    if (m_listener >= 0)
        ::shutdown(m_listener, SHUT_RDWR);  // wakes a thread still waiting in accept
    // The thread must be done with the listener before it is closed, or accept4 could run on a
    // descriptor number already reused.
    join();
    if (m_listener >= 0)
        ::close(m_listener);
}

void ThreadedServer::serveOne(std::function<void(int fd)> serve)
{
    // Assigning to a std::thread that is still joinable terminates the program, so a second call
    // first waits for the earlier connection to be served.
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

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the process.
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
    // Lingering switched on with a time of zero makes close send a reset and drop unsent data.
    linger l {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

qsizetype scaled(qsizetype bytes)
{
    bool ok = false;
    const int divisor = qEnvironmentVariableIntValue("CHATCLIENT_SCALE_DOWN", &ok);
    // An unset or non-numeric variable, or a divisor of 1 or less, leaves the size alone; a
    // divisor of 50 turns 1000 into 20.
    return ok && divisor > 1 ? bytes / divisor : bytes;
}

int openDescriptors()
{
    // Without QDir::System the listing would leave out descriptors whose links lead to no ordinary
    // file, such as sockets and pipes.
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // From "VmRSS:    1234 kB" this takes 1234.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

double cpuMilliseconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
