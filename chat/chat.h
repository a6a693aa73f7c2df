// SPDX-License-Identifier: MIT
#pragma once

#include "chat/textdecoder.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace platform {
class TClientSocket;
class TCustomWinSocket;
struct SpooledPaste;
}  // namespace platform

namespace chat {

// What the chat needs of its window. The window hands in an adapter; tests, a recorder.
class View {
public:
    virtual ~View() = default;

    // The address box's text.
    virtual QString addressText() const = 0;
    // The input box's whole text, line breaks as CR LF.
    virtual QString inputText() const = 0;
    // Empties the input box without raising its change event.
    virtual void clearInput() = 0;
    // Takes the line break that ends the input box's text out again, without raising its
    // change event: the Enter that put it there sent nothing, and the box is as it was before.
    virtual void dropFinalLineBreak() = 0;
    // Adds one entry to the chat log; `utf8` is valid UTF-8.
    virtual void appendToLog(QByteArrayView utf8) = 0;
    // Adds the echo of what the user sent, an entry like any other, but one a screen reader is
    // not told of: the user knows it.
    virtual void appendEchoToLog(QByteArrayView utf8) = 0;
    // The echo of a paste too large to hold whole, stored as the socket takes it: adds to the
    // echo entry being stored (opening one when none is open), and closes it.
    virtual void appendEchoPart(QByteArrayView utf8) = 0;
    virtual void endEcho() = 0;
    // While the input box's change is a paste that completes it and waits in a spool (the box's
    // text before it, and the paste): that paste; null otherwise.
    virtual const platform::SpooledPaste *spooledInput() const { return nullptr; }
    struct LogRoom {
        // The longest entry the log has room for now, up to what was asked; -1: none at all.
        qsizetype bytes;
        // Why the log has less room than asked, or what keeps its store from the disk while it
        // still takes text (ENOSPC: the disk is full); 0 when nothing does.
        int error;
        // The system call that gave `error` ("pwrite", "open", ...; a string literal); null when
        // no call did.
        const char *api = nullptr;
    };
    // Makes room in the log for an entry of up to `bytes` bytes, or as much as it may take now.
    virtual LogRoom makeRoomInLog(qsizetype bytes) = 0;
    // Makes room for one entry of `bytes` bytes that is stored whole (the echo): it may be larger
    // than what the log takes at a time from the socket.
    virtual LogRoom makeRoomForEntry(qsizetype bytes) { return makeRoomInLog(bytes); }
    virtual void setConnectionPanel(const QString &text) = 0;
    // Tells the user `text`, the program's own words, on screen beside the input box and to a
    // screen reader, with no box to close; an empty text takes the notice away.
    virtual void showNotice(const QString &text) = 0;
    // Reports that the server could not be reached.
    virtual void handleSocketError() = 0;
    // Text came from the server: a window the user is not in asks for their attention (the
    // taskbar shows it, as chat programs do); an active window is left alone.
    virtual void alert() = 0;
};

// Connecting, disconnecting, sending and receiving, on the window's client socket.
class Chat {
public:
    Chat(platform::TClientSocket &client, View &view);

    // The Connect command: the address box's text becomes the socket's address (unguarded: a
    // change while connected fails with the socket's error), then an attempt starts. A failure
    // at once is reported through View::handleSocketError().
    void connectToServer();
    // The Disconnect command.
    void disconnectFromServer();
    // The socket's connect event: the panel names the address the attempt was made to, the one
    // typed at Connect (the box may have been edited since).
    void connected();
    // The socket's disconnect event: however the connection ended.
    void disconnected();

    // A change of the input box: sends when its text ends in LF. A send refused (not connected,
    // or failing as send() says) takes that line break out again, as send() leaves the box.
    void inputChanged();
    // Sends the input box's text as it is, echoes it to the log with ">>  " before it, and
    // clears the box. A failed send leaves the log and the box as they were; so does a log with
    // no room for the echo, which sends nothing and says why: what goes out is always echoed.
    // While not connected (never, an attempt pending, after Disconnect or the server's close or
    // reset) nothing is sent or echoed, the box keeps its text, and a notice says why.
    void send();
    // Sends a spooled paste that completes the box, as send() sends the box: the box's text
    // before it and the paste go out from the spool a piece at a time as the socket takes them,
    // the log's room for each piece's echo made before the piece is offered, and each piece
    // echoed as it is taken; the box is cleared. A log in trouble at the start refuses it
    // (marked refused, nothing sent, the box as it was); later, it stops it where it is, what
    // went out echoed.
    void sendSpooled(const platform::SpooledPaste &paste);
    // The socket's read event: every pending byte becomes one log entry, as far as the log has
    // room for them, and the window is alerted. What the log has no room for is not read and
    // waits in the system (the server's sends wait, as TCP has them); with no room at all the
    // socket stops reading until the clock's tick finds room again. Whatever keeps the log's
    // store from the disk goes to the error box once, with the system's reason, until it is gone.
    void received();
    // The clock's tick: reading goes on once the log has room again.
    void tick();

private:
    platform::TClientSocket &m_client;
    View &m_view;
    // Whether the socket can take a message now; when it cannot, the notice says why.
    bool canSend();
    // The most the decoder may make of what waits on the socket.
    qsizetype roomNeeded();
    // What keeps the log from taking text: the errno and the call that gave it (LogRoom).
    struct LogTrouble {
        int error = 0;
        const char *api = nullptr;
    };
    // received() but for the alert; returns the log's trouble to tell.
    LogTrouble readIntoLog();

    // Tells the user of the log's trouble once, while it lasts (throws EOutOfResources with its
    // errno and call); nothing when there is none.
    void tellOnce(LogTrouble trouble);

    TextDecoder m_decoder;
    bool m_waitingForRoom = false;
    bool m_told = false;
    // Watched by the messages being sent from a source: the chat they echo to is still there.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Held by each message being sent from a source: while one is, later messages go the same
    // way, after it.
    std::shared_ptr<int> m_inFlight = std::make_shared<int>(0);
};

}  // namespace chat
