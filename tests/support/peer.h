// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <limits>
#include <thread>
#include <vector>

// TCP servers on loopback for tests and benchmarks, and the event-loop waits they are used with.

// A listening TCP socket on `host`:`port` (0 picks a free port, then stored in `bound`), or -1,
// with `error` saying which call failed and the system's reason ("bind 127.0.0.14:4500: Address
// already in use (EADDRINUSE)"); that is printed as a warning too, since many a test goes on
// to fail later, at a connect or an accept, where the reason is no longer known.
int listenOn(const char *host, quint16 port, quint16 &bound, QByteArray &error, int backlog = 16);

// Sends all of `size` bytes on a blocking descriptor, without SIGPIPE. False once the
// connection failed.
bool sendAll(int fd, const char *data, size_t size);
// Closes `fd` with a reset (SO_LINGER 0) rather than a FIN.
void closeWithReset(int fd);

// Runs `condition` with the event loop going until it holds or `timeoutMs` passed.
bool pumpUntil(const std::function<bool()> &condition, int timeoutMs = 5000);
// Runs the event loop for `ms`.
void pumpFor(int ms);
// Spins until `condition` holds or `timeoutMs` passed, without running the event loop: a client
// under test in this thread gets no event meanwhile.
bool spinUntil(const std::function<bool()> &condition, int timeoutMs = 5000);
// Waits, without running the event loop, until this process's TCP socket whose own port is
// `port` has seen its connection end (a reset, or a close both ways): the client under test has
// had no event for it yet. False when it did not within `timeoutMs`.
bool waitForHangUp(quint16 port, int timeoutMs = 5000);

// A peer that accepts one client at a time and talks to it with plain blocking calls. While it
// waits it keeps the Qt event loop running, so a client under test in the same thread goes on
// working.
class Peer {
public:
    // Listens on `host`:`port`; port 0 picks a free one.
    explicit Peer(const char *host = "127.0.0.1", quint16 port = 0);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool listening() const { return m_listener >= 0; }
    // Why it does not listen (listenOn()), for a test's message; empty while it listens.
    const char *error() const { return m_error.constData(); }
    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }
    // Stops listening: a new connect is then refused.
    void closeListener();

    // Waits for a client. False when none came in time.
    bool accept(int timeoutMs = 5000);

    // Sends all of `bytes` (the kernel buffers small amounts at once).
    bool send(const QByteArray &bytes);
    // Reads until `count` bytes came or the time ran out; returns what came.
    QByteArray read(qsizetype count, int timeoutMs = 5000);
    // Everything that arrives until the client closes or the time runs out.
    QByteArray readUntilClosed(int timeoutMs = 5000);
    // Reads until what came ends with `end`, or the time ran out; returns what came.
    QByteArray readUntil(QByteArrayView end, int timeoutMs = 5000);
    // Whatever arrives within `ms`.
    QByteArray readFor(int ms);
    // True when the client closed its side within the time.
    bool waitForClose(int timeoutMs = 5000);

    // Closes the connection gracefully (FIN).
    void close();
    // Closes the connection with a reset (SO_LINGER 0).
    void reset();
    // Shuts down the peer's sending side only.
    void shutdownWrite();

    // The connection's descriptor, for a thread that sends more than the socket buffers hold.
    int clientFd() const { return m_client; }
    // The port of the client's end of the connection; 0 when there is none.
    quint16 clientPort() const;

private:
    // Appends what has arrived, up to `limit` bytes in all. False once the client has closed.
    bool receiveInto(QByteArray &got, qsizetype limit = std::numeric_limits<qsizetype>::max());

    QString m_host;
    QByteArray m_error;
    int m_listener = -1;
    int m_client = -1;
    quint16 m_port = 0;
};

// A server whose connection is served by a plain blocking function on a thread of its own, so
// it can send or hold back more than the socket buffers take while the test's event loop goes
// on.
class ThreadedServer {
public:
    // Listens on `host`:`port` (0: any free port).
    explicit ThreadedServer(const char *host, quint16 port = 0);
    ~ThreadedServer();
    ThreadedServer(const ThreadedServer &) = delete;
    ThreadedServer &operator=(const ThreadedServer &) = delete;

    bool listening() const { return m_listener >= 0; }
    // Why it does not listen (listenOn()), for a test's message; empty while it listens.
    const char *error() const { return m_error.constData(); }
    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }

    // Accepts one client on the thread and hands its blocking descriptor to `serve`, which
    // owns it from then on.
    void serveOne(std::function<void(int fd)> serve);
    // Waits for the thread to end.
    void join();

private:
    QString m_host;
    QByteArray m_error;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// A listener whose accept queue is full: the SYN of a further connect is dropped, so that
// attempt stays pending for as long as the test wants.
class JammedListener {
public:
    // Listens on `host`:`port` (0: any free port).
    explicit JammedListener(const char *host, quint16 port = 0);
    ~JammedListener();
    JammedListener(const JammedListener &) = delete;
    JammedListener &operator=(const JammedListener &) = delete;

    // True when it listens and its queue is full.
    bool jammed() const { return m_filler >= 0; }
    // Why it is not jammed: the call that failed and the system's reason.
    const char *error() const { return m_error.constData(); }
    quint16 port() const { return m_port; }
    // Takes every connection waiting in the queue; returns how many there were.
    int drain();

private:
    QByteArray m_error;
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
    std::vector<int> m_accepted;
};
