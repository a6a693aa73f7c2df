// SPDX-License-Identifier: MIT
#pragma once

class QObject;

namespace platform {
class TClientSocket;
class TCustomWinSocket;
}  // namespace platform

namespace chat {

class Chat;

// The handlers of the client socket's events and the part of the window's event map that binds
// them, written once: the window (TForm1) has them, and so has the tests' chat without a window
// (ChatRig), so what an event does cannot differ between the two. Each handler forwards to the
// chat; whatever the window does beside it goes through chat::View.
class SocketHandlers {
public:
    void client1Connect(QObject *Sender, platform::TCustomWinSocket &Socket);
    void client1Read(QObject *Sender, platform::TCustomWinSocket &Socket);
    void client1Disconnect(QObject *Sender, platform::TCustomWinSocket &Socket);

protected:
    ~SocketHandlers() = default;

    // Binds `client`'s connect, read and disconnect events to the handlers above, which then
    // forward to `chat`.
    void bindSocketEvents(platform::TClientSocket &client, Chat &chat);

private:
    Chat *m_chat = nullptr;
};

}  // namespace chat
