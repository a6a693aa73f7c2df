// SPDX-License-Identifier: MIT
#pragma once

#include "chat/chat.h"
#include "platform/dispatch.h"
#include "platform/net/clientsocket.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <thread>
#include <vector>

// Pieces the reliability tests share: a chat on a real client socket with a recording window,
// a recorder of the exceptions that would reach the error box, and a server on its own thread
// for the tests that push more than a socket buffer holds.

// Collects what would be shown in the standard error box.
class ErrorRecorder {
public:
    ErrorRecorder();
    ~ErrorRecorder();
    ErrorRecorder(const ErrorRecorder &) = delete;
    ErrorRecorder &operator=(const ErrorRecorder &) = delete;

    QStringList messages;

private:
    platform::ExceptionHandler m_previous;
};

// The window as the chat sees it. By default every log entry is kept; a test that receives
// more than it wants to keep sets onEntry and leaves keepEntries off.
class RecordingView : public chat::View {
public:
    QString address = QStringLiteral("127.0.0.1");
    QString input;
    QString panel = QStringLiteral("Disconnected");
    int serverNotAvailable = 0;
    bool keepEntries = true;
    std::vector<QByteArray> entries;
    std::function<void(QByteArrayView)> onEntry;
    // The entries of read events, one after another (echoes left out); ChatRig fills it.
    QByteArray received;
    bool reading = false;

    QString addressText() const override { return address; }
    QString inputText() const override { return input; }
    void clearInput() override { input.clear(); }
    void appendToLog(QByteArrayView utf8) override;
    void setConnectionPanel(const QString &text) override { panel = text; }
    void handleSocketError() override { ++serverNotAvailable; }

    // The entries one after another.
    QByteArray joined() const;
};

// A chat wired to its socket as the window wires it.
struct ChatRig {
    explicit ChatRig(quint16 port = 4500);

    platform::TClientSocket client;
    RecordingView view;
    chat::Chat chat {client, view};
    int connects = 0;
    int disconnects = 0;
};

// A listening TCP server whose connection is served by a plain blocking function on a thread
// of its own, so it can send or hold back more than the socket buffers take while the test's
// event loop goes on.
class ThreadedServer {
public:
    // Listens on `host`:`port` (0: any free port).
    explicit ThreadedServer(const char *host, quint16 port = 0);
    ~ThreadedServer();
    ThreadedServer(const ThreadedServer &) = delete;
    ThreadedServer &operator=(const ThreadedServer &) = delete;

    bool listening() const { return m_listener >= 0; }
    quint16 port() const { return m_port; }

    // Accepts one client on the thread and hands its blocking descriptor to `serve`, which
    // owns it from then on.
    void serveOne(std::function<void(int fd)> serve);
    // Waits for the thread to end.
    void join();

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// Blocking helpers for a server thread. Each returns false when the connection failed.
bool sendAll(int fd, const char *data, size_t size);
void closeWithReset(int fd);

// An incremental hash of a byte stream (BLAKE2b: five times as fast here as Qt's SHA-256).
class Digest {
public:
    void add(QByteArrayView bytes) { m_hash.addData(bytes); }
    QByteArray result() { return m_hash.result().toHex(); }

private:
    QCryptographicHash m_hash {QCryptographicHash::Blake2b_256};
};

// `bytes`, divided by CHATCLIENT_SCALE_DOWN when that is set (under valgrind, which runs
// everything some fifty times slower).
qsizetype scaled(qsizetype bytes);

// The number of descriptors this process has open, as /proc/self/fd lists them (the listing's
// own descriptor included, so compare counts rather than read one alone).
int openDescriptors();
// This process's resident set, in KiB.
long residentKiB();
// CPU time (user + system) this process has used, in milliseconds.
double cpuMilliseconds();
