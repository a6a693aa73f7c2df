// SPDX-License-Identifier: MIT
#include "support/chatrig.h"

#include "support/peer.h"

#include <QScopeGuard>

void RecordingView::appendToLog(QByteArrayView utf8)
{
    if (keepEntries)
        entries.append(utf8.toByteArray());
    if (reading)
        received += utf8;
    if (onEntry)
        onEntry(utf8);
}

ChatRig::ChatRig(quint16 port)
{
    client.setPort(port);
    client.OnConnect.bind([this](QObject *, platform::TCustomWinSocket &) {
        ++connects;
        chat.connected();
    });
    client.OnRead.bind([this](QObject *, platform::TCustomWinSocket &) {
        view.reading = true;
        const auto done = qScopeGuard([this] { view.reading = false; });
        chat.received();
    });
    client.OnDisconnect.bind([this](QObject *, platform::TCustomWinSocket &) {
        ++disconnects;
        chat.disconnected();
    });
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
