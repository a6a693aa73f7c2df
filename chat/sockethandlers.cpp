// SPDX-License-Identifier: MIT
#include "chat/sockethandlers.h"

#include "chat/chat.h"
#include "platform/net/clientsocket.h"

namespace chat {

// Routes the client socket's connect, read and disconnect events to one chat; each handler passes
// on the event but not its arguments.
void SocketHandlers::bindSocketEvents(platform::TClientSocket &client, Chat &chat)
{
    // Set before the binds: the handlers use this pointer without a null check.
    m_chat = &chat;
    client.OnConnect.bind(this, &SocketHandlers::client1Connect);
    client.OnRead.bind(this, &SocketHandlers::client1Read);
    client.OnDisconnect.bind(this, &SocketHandlers::client1Disconnect);
}

void SocketHandlers::client1Connect(QObject *, platform::TCustomWinSocket &)
{
    m_chat->connected();
}

void SocketHandlers::client1Read(QObject *, platform::TCustomWinSocket &)
{
    m_chat->received();
}

void SocketHandlers::client1Disconnect(QObject *, platform::TCustomWinSocket &)
{
    m_chat->disconnected();
}

}  // namespace chat
