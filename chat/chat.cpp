// SPDX-License-Identifier: MIT
#include "chat/chat.h"

#include "platform/exception.h"
#include "platform/net/clientsocket.h"
#include "platform/pastespool.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace chat {

namespace {
const QString kDisconnected = QStringLiteral("Disconnected");
const QString kNotConnected = QStringLiteral("Not sent: not connected");
const QString kStillConnecting = QStringLiteral("Not sent: still connecting");
// A message as the socket sends it, echoed a piece at a time as the system takes it: `head`,
// then the spool of a paste (when there is one), read a piece at a time. `inFlight` is held
// while it is sent.
class PasteSource : public platform::OutputSource {
public:
    PasteSource(QByteArray head, std::shared_ptr<platform::PasteSpool> spool, View &view,
                std::weak_ptr<int> alive, std::shared_ptr<int> inFlight,
                std::shared_ptr<qint64> sent)
        : m_head(std::move(head))
        , m_spool(std::move(spool))
        , m_view(view)
        , m_alive(std::move(alive))
        , m_inFlight(std::move(inFlight))
        , m_total(m_head.size() + (m_spool ? m_spool->size() : 0))
        , m_sent(std::move(sent))
    {}
    ~PasteSource() override
    {
        // Dropped before its end (the connection ended): the echo holds what went out.
        if (m_echoed && !m_ended && !m_alive.expired())
            platform::dispatch([this] { m_view.endEcho(); });
    }
    QByteArrayView next() override
    {
        if (m_at == m_piece.size()) {
            const qint64 coming = !m_head.isEmpty() ? m_head.size() : std::min(kPiece, remaining());
            if (coming == 0)
                return {};
            // The log's room for the piece's echo is made before the piece is offered: what the
            // system takes is always echoed. A log that cannot take it for now (its file is
            // catching up) holds the paste back; one that fails stops it here.
            if (const View::LogRoom room = roomFor(m_view, coming); room.error == EAGAIN)
                return {};
            else if (room.error != 0)
                throw platform::EOutOfResources(qt_error_string(room.error), room.error, room.api);
            m_at = 0;
            if (!m_head.isEmpty()) {
                m_piece = std::exchange(m_head, QByteArray());
            } else {
                m_piece = m_spool->read(m_read, kPiece);
                m_read += m_piece.size();
            }
        }
        return QByteArrayView(m_piece).sliced(m_at);
    }
    // Makes room in the log for the echo of `bytes` more. Its error: 0 once made, EAGAIN when
    // there is none now but nothing keeps the log from its file, or the log's trouble.
    static View::LogRoom roomFor(View &view, qint64 bytes)
    {
        const qsizetype want = qsizetype(3 * (bytes + 4));
        View::LogRoom room = view.makeRoomInLog(want);
        if (room.bytes >= want)
            room = {room.bytes, 0, nullptr};
        else if (room.error == 0)
            room.error = EAGAIN;
        return room;
    }
    void taken(qsizetype bytes) override
    {
        const QByteArray piece = m_piece.sliced(m_at, bytes);
        m_at += bytes;
        *m_sent += bytes;
        m_view.appendEchoPart(
            m_decoder.decode(m_echoed ? piece : QByteArrayLiteral(">>  ") + piece));
        m_echoed = true;
        if (*m_sent == m_total) {
            m_ended = true;
            m_view.endEcho();
        }
    }
    qint64 remaining() const override { return m_total - *m_sent; }

    static constexpr qint64 kPiece = qint64(256) << 10;

private:
    QByteArray m_head;
    std::shared_ptr<platform::PasteSpool> m_spool;
    View &m_view;
    std::weak_ptr<int> m_alive;
    std::shared_ptr<int> m_inFlight;
    qint64 m_total;
    QByteArray m_piece;
    qsizetype m_at = 0;
    qint64 m_read = 0;  // of the spool
    std::shared_ptr<qint64> m_sent;  // shared with the chat, which outlives no failure
    TextDecoder m_decoder;
    bool m_echoed = false;
    bool m_ended = false;
};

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
    if (const platform::SpooledPaste *paste = m_view.spooledInput()) {
        if (canSend())
            sendSpooled(*paste);
        else
            m_view.dropFinalLineBreak();
        return;
    }
    const QString text = m_view.inputText();
    if (text.isEmpty() || text.back() != u'\n')
        return;
    if (!canSend()) {
        // Kept, the break would go out with the text at the next Enter, as an empty line.
        m_view.dropFinalLineBreak();
        return;
    }
    try {
        send();
    } catch (...) {
        // Refused (the log has no room for the echo, its store failed, the send failed): the
        // box is as it was before the Enter, as the button leaves it, before the box says why.
        // Kept, the break shows as the box's one visible line, an empty one, and would go out
        // as an empty line at the next Enter.
        m_view.dropFinalLineBreak();
        throw;
    }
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
        throw platform::EOutOfResources(qt_error_string(error), error,
                                        room.error ? room.api : nullptr);
    }
    if (m_inFlight.use_count() > 1) {
        // A paste is still going out: this message goes after it, echoed as it goes, so that
        // the log shows what went out in the order it went.
        m_client.socket().sendFrom(std::make_unique<PasteSource>(
            text, nullptr, m_view, m_alive, m_inFlight, std::make_shared<qint64>(0)));
    } else {
        m_client.socket().sendText(text);
        m_view.appendEchoToLog(echo);
    }
    m_view.showNotice(QString());
    m_view.clearInput();
}

void Chat::sendSpooled(const platform::SpooledPaste &paste)
{
    if (!canSend())
        return;
    const QByteArray head = paste.before.toUtf8();
    // The echo's room is made a piece at a time, before each piece is offered to the socket:
    // made whole at once, it would take the echo's size in memory before the log's file has
    // any of it. A log in trouble refuses the paste before anything is sent.
    if (const View::LogRoom room = PasteSource::roomFor(m_view, head.size() + PasteSource::kPiece);
        room.error != 0 && room.error != EAGAIN) {
        paste.refused = true;
        throw platform::EOutOfResources(qt_error_string(room.error), room.error, room.api);
    }
    const auto sent = std::make_shared<qint64>(0);
    try {
        m_client.socket().sendFrom(
            std::make_unique<PasteSource>(head, paste.spool, m_view, m_alive, m_inFlight, sent));
    } catch (...) {
        // What the system took went out and is echoed: the box never sends it again. Nothing
        // taken, the box keeps its text, and the paste is refused.
        if (*sent > 0)
            m_view.clearInput();
        else
            paste.refused = true;
        throw;
    }
    m_view.showNotice(QString());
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
