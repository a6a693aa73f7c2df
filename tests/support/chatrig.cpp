// SPDX-License-Identifier: MIT
#include "support/chatrig.h"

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

QByteArray sentSoFar(ChatRig &rig, Peer &peer)
{
    static const QByteArray marker = QByteArrayLiteral("\n[the test's marker]\n");
    if (rig.client.socket().sendText(marker) != marker.size())
        return QByteArrayLiteral("[not connected: no marker sent]");
    const QByteArray got = peer.readUntil(marker);
    if (!got.endsWith(marker))
        return got + QByteArrayLiteral("[the marker did not come]");
    return got.chopped(marker.size());
}

bool ServedChat::connect()
{
    rig.connectTo(peer);
    return peer.accept() && rig.waitConnected();
}
