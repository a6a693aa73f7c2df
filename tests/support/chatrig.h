// SPDX-License-Identifier: MIT
#pragma once

#include "chat/chat.h"
#include "chat/sockethandlers.h"
#include "platform/dispatch.h"
#include "platform/net/clientsocket.h"
#include "support/errors.h"
#include "support/peer.h"

#include <QByteArrayList>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <utility>

// The window as the chat sees it. By default every log entry is kept; a test that receives
// more than it wants to keep sets onEntry and leaves keepEntries off.
class RecordingView : public chat::View {
public:
    QString address = QStringLiteral("127.0.0.1");
    QString input;
    QString panel = QStringLiteral("Disconnected");
    // The connect and disconnect events, as the connection panel was told of them.
    int connects = 0;
    int disconnects = 0;
    QString notice;  // what showNotice() last said
    int serverNotAvailable = 0;  // "Server Not Available" dialogs
    int alerts = 0;  // the window asking for the user's attention
    bool keepEntries = true;
    QByteArrayList entries;
    std::function<void(QByteArrayView)> onEntry;
    // The entries of read events, one after another (echoes left out).
    QByteArray received;

    QString addressText() const override { return address; }
    QString inputText() const override { return input; }
    void clearInput() override { input.clear(); }
    void dropFinalLineBreak() override
    {
        if (input.endsWith(u"\r\n"))
            input.chop(2);
    }
    void appendToLog(QByteArrayView utf8) override;
    void appendEchoToLog(QByteArrayView utf8) override;
    // An echo stored in parts is one entry once it ends; `echoing` holds it until then.
    QByteArray echoing;
    bool echoOpen = false;
    void appendEchoPart(QByteArrayView utf8) override
    {
        echoOpen = true;
        echoing += utf8;
    }
    void endEcho() override
    {
        if (std::exchange(echoOpen, false))
            appendEchoToLog(std::exchange(echoing, QByteArray()));
    }
    // The spooled paste the input box holds, as a test sets it.
    const platform::SpooledPaste *spooled = nullptr;
    const platform::SpooledPaste *spooledInput() const override { return spooled; }
    // The bytes the log may still take, as a test sets it (each entry takes its size and its
    // line break), and the trouble it tells, with the call that gave it; no limit by default.
    qsizetype logRoom = std::numeric_limits<qsizetype>::max();
    int logError = 0;
    const char *logApi = nullptr;
    LogRoom makeRoomInLog(qsizetype bytes) override
    {
        return {std::min(bytes, logRoom - 1), bytes >= logRoom && logError == 0 ? ENOSPC : logError,
                logApi};
    }
    void setConnectionPanel(const QString &text) override;
    void showNotice(const QString &text) override { notice = text; }
    void handleSocketError() override { ++serverNotAvailable; }
    void alert() override { ++alerts; }

    // The entries one after another.
    QByteArray joined() const { return entries.join(); }
};

// A chat on a real client socket, its events bound by the window's own socket handlers, with a
// recording view. What would reach the error box goes to the test's ErrorRecorder.
struct ChatRig : chat::SocketHandlers {
    explicit ChatRig(quint16 port = 4500);

    // Runs a handler as the window runs it: through the dispatcher.
    template <class F> void handle(F &&f) { platform::dispatch(std::forward<F>(f)); }
    // The Connect command, to `peer`'s port.
    void connectTo(const Peer &peer);
    bool waitConnected(int timeoutMs = 5000);

    platform::TClientSocket client;
    RecordingView view;
    chat::Chat chat {client, view};
};

// What `rig` has sent `peer` since the last look: a marker goes after it on the same connection
// and TCP keeps the order, so the read ends with the marker and no wait shows that nothing more
// was sent. The rig must be connected; when the marker does not come, what did come is returned
// with a note that says so.
QByteArray sentSoFar(ChatRig &rig, Peer &peer);

// A chat, its server and what reached the error box: the fixture of the chat's tests.
struct ServedChat {
    // The Connect command to the server, which accepts; false when the chat did not connect.
    bool connect();
    // What the chat has sent the server since the last look (sentSoFar()).
    QByteArray sent() { return sentSoFar(rig, peer); }

    ErrorRecorder errors;
    Peer peer;
    ChatRig rig;
};
