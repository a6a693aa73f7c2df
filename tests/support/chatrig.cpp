// SPDX-License-Identifier: MIT
#include "support/chatrig.h"

#include "support/peer.h"

// The chat appends only what it read to the log; its echoes come through appendEchoToLog.
void RecordingView::appendToLog(QByteArrayView utf8)
{
    received += utf8;
    appendEchoToLog(utf8);
}

void RecordingView::appendEchoToLog(QByteArrayView utf8)
{
    if (logRoom != std::numeric_limits<qsizetype>::max())
        logRoom -= utf8.size() + 1;
    if (keepEntries)
        entries.append(utf8.toByteArray());
    if (onEntry)
        onEntry(utf8);
}

// The chat tells the panel "Disconnected" on every disconnect event and on nothing else, and
// "Connected to" followed by the address on every connect event.
void RecordingView::setConnectionPanel(const QString &text)
{
    panel = text;
    if (text == u"Disconnected")
        ++disconnects;
    else
        ++connects;
}

ChatRig::ChatRig(quint16 port)
{
    client.setPort(port);
    bindSocketEvents(client, chat);
}

void ChatRig::connectTo(const Peer &peer)
{
    client.setPort(peer.port());
    handle([this] { chat.connectToServer(); });
}

bool ChatRig::waitConnected(int timeoutMs)
{
    return pumpUntil([this] { return client.active(); }, timeoutMs);
}
