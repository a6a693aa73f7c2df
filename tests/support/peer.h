// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <limits>
#include <thread>

// A TCP peer on loopback for tests: it listens, accepts one client at a time and talks to it
// with plain blocking calls. While it waits it keeps the Qt event loop running, so a client
// under test in the same thread goes on working.
class Peer {
public:
    // Listens on `host`:`port`; port 0 picks a free one.
    explicit Peer(const char *host = "127.0.0.1", quint16 port = 0);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool listening() const { return m_listener >= 0; }
    quint16 port() const { return m_port; }
    // Stops listening: a new connect is then refused.
    void closeListener();

    // Waits for a client. False when none came in time.
    bool accept(int timeoutMs = 5000);
    bool hasClient() const { return m_client >= 0; }

    // Sends all of `bytes` (the kernel buffers small amounts at once).
    bool send(const QByteArray &bytes);
    // Reads until `count` bytes came or the time ran out; returns what came.
    QByteArray read(qsizetype count, int timeoutMs = 5000);
    // Everything that arrives until the client closes or the time runs out.
    QByteArray readUntilClosed(int timeoutMs = 5000);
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

    // The raw descriptors, for tests that need more.
    int clientFd() const { return m_client; }
    int listenerFd() const { return m_listener; }

private:
    // Appends what has arrived, up to `limit` bytes in all. False once the client has closed.
    bool receiveInto(QByteArray &got, qsizetype limit = std::numeric_limits<qsizetype>::max());

    int m_listener = -1;
    int m_client = -1;
    quint16 m_port = 0;
};

// A listening TCP socket on `host`:`port` (0 picks a free port, then stored in `bound`), or -1.
int listenOn(const char *host, quint16 port, quint16 &bound, int backlog = 16);

// Runs `condition` with the event loop going until it holds or `timeoutMs` passed.
bool pumpUntil(const std::function<bool()> &condition, int timeoutMs = 5000);
// Runs the event loop for `ms`.
void pumpFor(int ms);
