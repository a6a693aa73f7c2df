// SPDX-License-Identifier: MIT
#include "chat/chat.h"

#include "platform/exception.h"
#include "platform/net/clientsocket.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace chat {

namespace {
const QString kDisconnected = QStringLiteral("Disconnected");
const QString kNotConnected = QStringLiteral("Not sent: not connected");
const QString kStillConnecting = QStringLiteral("Not sent: still connecting");
}  // namespace

Chat::Chat(platform::TClientSocket &client, View &view)
    : m_client(client)
    , m_view(view)
{}

void Chat::connectToServer()
{
    m_client.setAddress(m_view.addressText());
    try {
        m_client.setActive(true);
    } catch (const platform::ESocketError &) {
        m_view.handleSocketError();
    }
}

void Chat::disconnectFromServer()
{
    m_client.setActive(false);
}

void Chat::connected()
{
    m_decoder.reset();
    m_waitingForRoom = false;
    m_view.showNotice(QString());
    m_view.setConnectionPanel(QStringLiteral("Connected to ") + m_client.address());
}

void Chat::disconnected()
{
    m_waitingForRoom = false;
    m_view.setConnectionPanel(kDisconnected);
}

void Chat::inputChanged()
{
    const QString text = m_view.inputText();
    if (text.isEmpty() || text.back() != u'\n')
        return;
    if (!canSend()) {
        // Kept, the break would go out with the text at the next Enter, as an empty line.
        m_view.dropFinalLineBreak();
        return;
    }
    send();
}

bool Chat::canSend()
{
    // An established connection takes every message: what the system cannot take at once
    // waits in order. Without one, an echo would say that the message went out.
    if (m_client.active())
        return true;
    m_view.showNotice(m_client.connecting() ? kStillConnecting : kNotConnected);
    return false;
}

void Chat::send()
{
    if (!canSend())
        return;
    // Nothing can change the box between the send and the echo, so its text is read once: a
    // large paste costs one conversion, not two.
    const QByteArray text = m_view.inputText().toUtf8();
    // The echo is shown as safely as what the server sends: a pasted control character shows
    // as its symbol. Its room is made before anything is sent, so that a message that went out
    // is always echoed, and the box cleared, and never sent again by a second Enter.
    const QByteArray echo = TextDecoder().decode(QByteArrayLiteral(">>  ") + text);
    if (const View::LogRoom room = m_view.makeRoomForEntry(echo.size()); room.bytes < echo.size()) {
        const int error = room.error ? room.error : ENOMEM;
        throw platform::EOutOfResources(qt_error_string(error), error);
    }
    m_client.socket().sendText(text);
    m_view.showNotice(QString());
    m_view.appendEchoToLog(echo);
    m_view.clearInput();
}

qsizetype Chat::roomNeeded()
{
    // Each byte may become a three-byte symbol, and so may the bytes held from the last read.
    return 3 * (m_client.socket().pendingInput() + m_decoder.held());
}

void Chat::tellOnce(LogTrouble trouble)
{
    if (trouble.error == 0)
        m_told = false;
    else if (!std::exchange(m_told, true))
        throw platform::EOutOfResources(qt_error_string(trouble.error), trouble.error, trouble.api);
}

void Chat::received()
{
    const LogTrouble trouble = readIntoLog();
    m_view.alert();
    tellOnce(trouble);
}

Chat::LogTrouble Chat::readIntoLog()
{
    // Nothing is read that the log cannot keep: the bytes wait in the system instead. Only what
    // the log made room for is read, however many more arrive meanwhile.
    const qsizetype pending = m_client.socket().pendingInput();
    const View::LogRoom room = m_view.makeRoomInLog(3 * (pending + m_decoder.held()));
    const qsizetype fits = std::min(pending, room.bytes / 3 - m_decoder.held());
    if (room.bytes < 0 || (pending > 0 && fits <= 0)) {
        m_client.setReading(false);
        m_waitingForRoom = true;
        return room.error ? LogTrouble {room.error, room.api} : LogTrouble {ENOMEM, nullptr};
    }
    const QByteArray bytes = m_client.socket().receiveText(fits);
    const QByteArray text = m_decoder.decode(bytes);
    // A chunk that is only the start of a character shows with the rest of it, in the next entry.
    if (!text.isEmpty() || bytes.isEmpty())
        m_view.appendToLog(text);
    // The store's trouble is told while it still takes text, in memory.
    return {room.error, room.api};
}

void Chat::tick()
{
    if (!m_waitingForRoom || !m_client.active())
        return;
    // Reading goes on once the log has room for all that waits, or what kept it is gone.
    const qsizetype needed = roomNeeded();
    const View::LogRoom room = m_view.makeRoomInLog(needed);
    if (room.error == 0 || room.bytes >= needed) {
        m_waitingForRoom = false;
        m_client.setReading(true);
    }
}

}  // namespace chat
