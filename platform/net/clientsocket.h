// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace platform {

// Starts the socket layer. Throws ESocketError "... on API 'WSAStartup'" when it cannot.
void startSockets();

class TClientSocket;
class Linger;

// Bytes that go out in order after what waits before them, read only as the system takes them,
// so that a message larger than memory never waits whole (a large paste, from its spool).
class OutputSource {
public:
    virtual ~OutputSource() = default;
    // The next bytes to send, valid until taken(); empty when all have gone, or, while
    // remaining() is not 0, when there are none to send now (the socket asks again shortly).
    virtual QByteArrayView next() = 0;
    // The system has taken the first `bytes` of what next() gave.
    virtual void taken(qsizetype bytes) = 0;
    // Bytes still to send.
    virtual qint64 remaining() const = 0;
};

// The connection's socket object: sends and receives on the current connection of its
// TClientSocket, which keeps all of the connection's state.
class TCustomWinSocket {
public:
    bool connected() const;

    // Hands all of `bytes` to the connection and returns their number; what the system does not
    // take at once waits, in order, and goes out as soon as the socket can take it. Returns 0
    // and sends nothing when not connected. A failing send closes the connection and throws
    // ESocketError "... on API 'send'".
    qsizetype sendText(QByteArrayView bytes);
    // Hands `source` to the connection: its bytes go out after what waits, a piece at a time as
    // the system takes them, and what is handed on later goes out after them. A source the
    // connection drops (it ends, or Disconnect) is destroyed with what it had not sent. Returns
    // false, and drops it at once, when not connected. A failing send closes the connection and
    // throws ESocketError "... on API 'send'". A source that throws is dropped, its error thrown
    // on, and what waits after it goes on.
    bool sendFrom(std::unique_ptr<OutputSource> source);

    // Every byte pending at this moment: asks how many are pending, then reads exactly that
    // many in one call. Empty when nothing is pending or not connected. A failing receive closes
    // the connection and throws ESocketError "... on API 'recv'".
    QByteArray receiveText();
    // The same, but no more than `most` bytes: the rest waits in the system.
    QByteArray receiveText(qsizetype most);

    // Bytes received and waiting to be read now; 0 when not connected.
    qsizetype pendingInput() const;

    // Bytes handed to sendText() that the system has not taken yet.
    qsizetype pendingOutput() const;

private:
    friend class TClientSocket;
    explicit TCustomWinSocket(TClientSocket &owner)
        : m_owner(owner)
    {}

    TClientSocket &m_owner;
};

// A non-blocking IPv4 TCP client. Connecting, reading and closing are reported later, as events
// from the event loop, never from inside the call that started them.
class TClientSocket : public QObject {
public:
    explicit TClientSocket(QObject *parent = nullptr);
    // Closes an open connection silently: no event fires and nothing is sent. Waits, a few
    // seconds at most, for the peer to acknowledge what the system has taken to send.
    ~TClientSocket() override;

    const QString &address() const { return m_address; }
    // Equal ignoring ASCII case: nothing. Different while active: throws ESocketError
    // "Can't change value while socket is active".
    void setAddress(const QString &address);

    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }

    // True from the moment a connection is established until either side closes it.
    bool active() const { return m_state == State::Connected; }
    // True while an attempt is pending: started, neither established nor failed yet.
    bool connecting() const { return m_state == State::Connecting; }
    // true: starts a connection attempt (replacing a pending one) unless connected. Throws
    // ESocketError when the attempt fails at once. false: closes an established connection,
    // firing OnRead first when received bytes wait and then OnDisconnect; output still waiting
    // is dropped, but what the system has taken goes on to the peer. Does nothing otherwise,
    // and a pending attempt goes on.
    void setActive(bool active);

    TCustomWinSocket &socket() { return m_socket; }

    // false: OnRead stops firing and what arrives waits in the system, so the peer's sends wait
    // once its buffers are full, as TCP has them. true: it fires again for what waits. Each new
    // connection starts reading.
    void setReading(bool reading);
    bool reading() const { return m_reading; }

    Event<QObject *, TCustomWinSocket &> OnConnect;
    Event<QObject *, TCustomWinSocket &> OnRead;
    Event<QObject *, TCustomWinSocket &> OnDisconnect;

private:
    friend class TCustomWinSocket;
    enum class State { Idle, Connecting, Connected };

    void open();
    void onReadable();
    void onWritable();
    void finishConnecting();
    qsizetype send(QByteArrayView bytes);
    QByteArray receive(qsizetype most);
    // Sends the waiting output in order, then `more`, until the system takes no more; the part
    // of `more` it does not take waits. Returns the errno of a failed send, or 0.
    int write(QByteArrayView more = {});
    bool sendFrom(std::unique_ptr<OutputSource> source);
    // Drops the source at the front of the output, with what it has not sent.
    void dropSource();
    void updateWriteNotifier();
    // How the descriptor of an established connection is let go.
    enum class Release {
        Close,  // at once: the connection failed, or nothing more can come or go
        Deliver,  // once the peer has what the system took to send (see Linger)
    };
    // Closes the socket. When a connection was established, OnDisconnect fires afterwards.
    void closeSocket(bool fireDisconnect, Release release = Release::Close);
    // Closes the connection and raises the failure of `api` with `error` (an error the socket
    // reported, with no api) as ESocketError to the event's caller.
    [[noreturn]] void failConnection(int error, const char *api = nullptr);
    void lingerTick();

    QString m_address;
    quint16 m_port = 0;
    State m_state = State::Idle;
    int m_fd = -1;
    // The server has closed its sending side: the connection ends once the output is out.
    bool m_peerClosed = false;
    // The server reset the connection before the loop saw it made: the reset, told once what
    // came before it has been read (the system tells it only once, and it was taken then).
    int m_resetError = 0;
    bool m_reading = true;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    // What waits to go out, in order: bytes, or a source read as the system takes its bytes.
    struct Output {
        QByteArray bytes;
        std::unique_ptr<OutputSource> source;
    };
    std::deque<Output> m_output;
    // The source at the front has nothing to send now: the write notifier rests, and the timer
    // asks it again.
    bool m_sourceWaiting = false;
    std::unique_ptr<QTimer> m_sourceTimer;
    qsizetype m_outputHead = 0;  // bytes of m_output.front() already sent
    qsizetype m_outputSize = 0;
    // Descriptors of closed connections whose last bytes are still on their way.
    std::vector<std::unique_ptr<Linger>> m_lingering;
    std::unique_ptr<QTimer> m_lingerTimer;
    TCustomWinSocket m_socket {*this};
};

}  // namespace platform
