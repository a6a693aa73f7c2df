// SPDX-License-Identifier: MIT
#include "platform/xselection.h"

#include "platform/exception.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

namespace platform {

namespace {

// The most one request reads of a property: a large one is read in pieces of this size.
constexpr uint32_t kPieceBytes = uint32_t(1) << 20;

struct Target {
    const char *name;
    PasteSpool::Encoding encoding;
};
// As Qt's clipboard takes text: UTF-8 first, Latin-1 last.
constexpr std::array kTargets {
    Target {"UTF8_STRING", PasteSpool::Encoding::Utf8},
    Target {"text/plain;charset=utf-8", PasteSpool::Encoding::Utf8},
    Target {"STRING", PasteSpool::Encoding::Latin1},
};

xcb_connection_t *qtConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_window_t ownerOf(xcb_connection_t *c, xcb_atom_t selection)
{
    xcb_get_selection_owner_reply_t *reply
        = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return owner;
}

[[noreturn]] void failRead(const QString &why)
{
    throw EOutOfResources(QStringLiteral("Not pasted: ") + why);
}

}  // namespace

struct XSelectionReader::Connection {
    xcb_connection_t *c;
    xcb_window_t root;
    xcb_atom_t clipboard, incr, property, targetsAtom;
    std::array<xcb_atom_t, kTargets.size()> targets;
};

bool XSelectionReader::handles(QClipboard::Mode mode)
{
    if (!qtConnection() || mode == QClipboard::FindBuffer)
        return false;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return mode == QClipboard::Clipboard ? !clipboard->ownsClipboard()
                                         : !clipboard->ownsSelection();
}

XSelectionReader::XSelectionReader(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kTimeoutMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { timedOut(); });
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, [this] { expireDraining(); });
}

XSelectionReader::~XSelectionReader()
{
    if (m_x) {
        QAbstractEventDispatcher::instance()->removeNativeEventFilter(this);
        if (m_window)
            xcb_destroy_window(m_x->c, m_window);
        for (const Draining &draining : m_draining)
            xcb_destroy_window(m_x->c, draining.window);
        xcb_flush(m_x->c);
    }
}

void XSelectionReader::start(QClipboard::Mode mode, uint32_t time)
{
    cancel();
    m_time = time;
    ++m_serial;
    m_result.reset();
    m_error = nullptr;
    if (!m_x) {
        xcb_connection_t *c = qtConnection();
        if (!c)
            return;
        m_x = std::make_unique<Connection>();
        m_x->c = c;
        m_x->root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        m_x->clipboard = intern(c, "CLIPBOARD");
        m_x->incr = intern(c, "INCR");
        m_x->targetsAtom = intern(c, "TARGETS");
        m_x->property = intern(c, "CHATCLIENT_PASTE");
        for (size_t i = 0; i < kTargets.size(); ++i)
            m_x->targets[i] = intern(c, kTargets[i].name);
        QAbstractEventDispatcher::instance()->installNativeEventFilter(this);
    }
    xcb_connection_t *c = m_x->c;
    m_selection = mode == QClipboard::Clipboard ? m_x->clipboard : xcb_atom_t(XCB_ATOM_PRIMARY);
    m_owner = ownerOf(c, m_selection);
    if (m_owner == XCB_WINDOW_NONE) {
        // Nothing to paste, as with an empty clipboard.
        finished();
        return;
    }
    // A window of the read's own: its property changes are the owner's pieces.
    m_window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_x->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    m_target = 0;
    m_incr = false;
    // First what the owner offers: an owner need not answer a target it does not have.
    m_askingTargets = true;
    request();
}

void XSelectionReader::request()
{
    xcb_convert_selection(m_x->c, m_window, m_selection,
                          m_askingTargets ? m_x->targetsAtom : m_x->targets[m_target],
                          m_x->property, m_time);
    xcb_flush(m_x->c);
    m_timer.start();
}

void XSelectionReader::cancel()
{
    ++m_serial;
    m_timer.stop();
    m_spool.reset();
    if (m_window)
        dropWindow(m_incr);
}

void XSelectionReader::dropWindow(bool draining)
{
    if (draining) {
        m_draining.push_back({m_window, QDeadlineTimer(kTimeoutMs)});
        if (m_draining.size() > kMaxDraining) {
            xcb_destroy_window(m_x->c, m_draining.front().window);
            xcb_flush(m_x->c);
            m_draining.erase(m_draining.begin());
        }
        if (!m_drainTimer.isActive())
            m_drainTimer.start(kTimeoutMs);
    } else {
        xcb_destroy_window(m_x->c, m_window);
        xcb_flush(m_x->c);
    }
    m_window = 0;
    m_incr = false;
}

void XSelectionReader::expireDraining()
{
    const auto expired = [this](const Draining &draining) {
        if (!draining.quiet.hasExpired())
            return false;
        xcb_destroy_window(m_x->c, draining.window);
        return true;
    };
    if (std::erase_if(m_draining, expired) > 0)
        xcb_flush(m_x->c);
    if (m_draining.empty())
        return;
    // A piece heard only moves a window's time later: the timer waits for the soonest.
    const auto soonest = std::ranges::min(
        m_draining, {}, [](const Draining &draining) { return draining.quiet.deadline(); });
    m_drainTimer.start(int(std::max<qint64>(soonest.quiet.remainingTime(), 0)));
}

std::unique_ptr<PasteSpool> XSelectionReader::result()
{
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
    return std::move(m_result);
}

void XSelectionReader::finished(std::exception_ptr error)
{
    ++m_serial;
    m_timer.stop();
    if (m_window)
        dropWindow(error && m_incr);
    m_error = error;
    m_result = error ? nullptr : std::move(m_spool);
    m_spool.reset();
    OnDone.fire(this);
}

void XSelectionReader::timedOut()
{
    if (!m_window)
        return;
    const bool gone = ownerOf(m_x->c, m_selection) != m_owner;
    try {
        failRead(gone ? QStringLiteral("the program that held the selection went away before "
                                       "it had sent all of its text")
                      : QStringLiteral("the program that holds the selection sent nothing for "
                                       "%1 seconds")
                            .arg(kTimeoutMs / 1000));
    } catch (...) {
        finished(std::current_exception());
    }
}

bool XSelectionReader::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_x || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_NOTIFY) {
        const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event);
        if (notify->requestor != m_window || m_window == 0)
            return std::ranges::count(m_draining, notify->requestor, &Draining::window) > 0;
        // What the owner offers is read on a later turn of the loop: Qt hands on every X event
        // it has in one go, and a piece read here would bring the next one in time for it.
        if (m_askingTargets) {
            m_targetsOffered = notify->property != XCB_ATOM_NONE;
            later(&XSelectionReader::targetsArrived);
        } else {
            later(notify->property == XCB_ATOM_NONE ? &XSelectionReader::nextTarget
                                                    : &XSelectionReader::firstPiece);
        }
        return true;
    }
    if (type != XCB_PROPERTY_NOTIFY)
        return false;
    const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
    if (notify->atom != m_x->property || notify->state != XCB_PROPERTY_NEW_VALUE)
        return notify->window == m_window
            || std::ranges::count(m_draining, notify->window, &Draining::window) > 0;
    if (const auto it = std::ranges::find(m_draining, notify->window, &Draining::window);
        it != m_draining.end()) {
        // A stopped read's piece: taken and dropped; the empty one ends it.
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_x->c,
            xcb_get_property(m_x->c, 1, it->window, m_x->property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             kPieceBytes / 4),
            nullptr);
        if (!reply || (xcb_get_property_value_length(reply) == 0 && reply->bytes_after == 0)) {
            xcb_destroy_window(m_x->c, it->window);
            m_draining.erase(it);
        } else {
            it->quiet.setRemainingTime(kTimeoutMs);
            if (reply->bytes_after > 0)
                xcb_delete_property(m_x->c, it->window, m_x->property);
        }
        std::free(reply);
        xcb_flush(m_x->c);
        return true;
    }
    if (notify->window != m_window || m_window == 0 || !m_incr || !m_spool)
        return false;
    // The owner's next piece of an INCR transfer.
    m_offset = 0;
    later(&XSelectionReader::readPiece);
    return true;
}

void XSelectionReader::later(void (XSelectionReader::*step)())
{
    QMetaObject::invokeMethod(
        this,
        [this, step, serial = m_serial] {
            if (serial != m_serial || m_window == 0)
                return;  // the read was stopped, or another began
            dispatch([&] {
                try {
                    (this->*step)();
                } catch (...) {
                    finished(std::current_exception());
                }
            });
        },
        Qt::QueuedConnection);
}

void XSelectionReader::targetsArrived()
{
    m_askingTargets = false;
    m_target = 0;
    if (m_targetsOffered) {
        xcb_connection_t *c = m_x->c;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c, xcb_get_property(c, 1, m_window, m_x->property, XCB_ATOM_ATOM, 0, kPieceBytes / 4),
            nullptr);
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> held(reply,
                                                                                   &std::free);
        if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
            const auto *offered = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
            const std::span<const xcb_atom_t> list(
                offered, size_t(xcb_get_property_value_length(reply)) / sizeof(xcb_atom_t));
            while (m_target < kTargets.size()
                   && std::ranges::find(list, m_x->targets[m_target]) == list.end())
                ++m_target;
            if (m_target == kTargets.size()) {
                finished();  // no text among what it offers
                return;
            }
        }
        // An answer that is no list of targets: each is asked for in turn.
    }
    request();
}

void XSelectionReader::nextTarget()
{
    // The owner does not give this target: the next one, or no text at all.
    if (++m_target < kTargets.size())
        request();
    else
        finished();
}

void XSelectionReader::firstPiece()
{
    m_spool = std::make_unique<PasteSpool>(kTargets[m_target].encoding);
    m_offset = 0;
    readPiece();
}

void XSelectionReader::readPiece()
{
    m_timer.start();
    xcb_connection_t *c = m_x->c;
    // A piece of the property at a time, a turn of the loop each; the request that reads the
    // last of it deletes the property, which asks the owner of an INCR transfer for its next.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c,
        xcb_get_property(c, 1, m_window, m_x->property, XCB_GET_PROPERTY_TYPE_ANY, m_offset / 4,
                         kPieceBytes / 4),
        nullptr);
    if (!reply)
        failRead(QStringLiteral("the selection's text could not be read"));
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> held(reply, &std::free);
    if (reply->type == m_x->incr && !m_incr) {
        // The owner sends its text in pieces, each once this property is gone.
        m_incr = true;
        xcb_flush(c);
        return;
    }
    const int length = xcb_get_property_value_length(reply);
    if (reply->format != 8 && length > 0)
        failRead(QStringLiteral("the selection offered no text"));
    m_spool->append(
        QByteArrayView(static_cast<const char *>(xcb_get_property_value(reply)), length));
    m_offset += uint32_t(length);
    if (reply->bytes_after > 0 && length > 0) {
        later(&XSelectionReader::readPiece);
        return;
    }
    xcb_flush(c);
    if (m_incr && m_offset > 0)
        return;  // the next piece comes with the next change of the property
    m_spool->finish();
    finished();
}

}  // namespace platform
