// SPDX-License-Identifier: MIT
#pragma once

#include "chat/chat.h"
#include "peer.h"
#include "platform/net/clientsocket.h"

#include <QByteArrayList>
#include <QStringList>

// A chat on a real client socket, with a recording stand-in for its window.
struct ChatRig : chat::View {
    ChatRig()
    {
        previous = platform::setExceptionHandler(
            [this](const platform::Exception &e) { boxes << e.message(); });
        client.OnConnect.bind(
            [this](QObject *, platform::TCustomWinSocket &) { chat.connected(); });
        client.OnRead.bind([this](QObject *, platform::TCustomWinSocket &) { chat.received(); });
        client.OnDisconnect.bind(
            [this](QObject *, platform::TCustomWinSocket &) { chat.disconnected(); });
    }
    ~ChatRig() override { platform::setExceptionHandler(previous); }

    // Runs a handler as the window would: through the dispatcher.
    template <class F> void handle(F &&f) { platform::dispatch(std::forward<F>(f)); }
    void connectTo(const Peer &peer)
    {
        client.setPort(peer.port());
        handle([this] { chat.connectToServer(); });
    }
    bool waitConnected()
    {
        return pumpUntil([this] { return client.active(); });
    }

    // chat::View
    QString addressText() const override { return address; }
    QString inputText() const override { return input; }
    void clearInput() override { input.clear(); }
    void appendToLog(QByteArrayView utf8) override { log << utf8.toByteArray(); }
    void setConnectionPanel(const QString &text) override { panel = text; }
    void handleSocketError() override { ++notAvailable; }

    QString address = QStringLiteral("127.0.0.1");
    QString input;
    QByteArrayList log;
    QString panel = QStringLiteral("Disconnected");
    int notAvailable = 0;  // "Server Not Available" dialogs
    QStringList boxes;  // messages that reached the standard error box

    platform::TClientSocket client;
    chat::Chat chat {client, *this};
    platform::ExceptionHandler previous;
};
