// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"
#include "platform/pastespool.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace platform {

// Reads another program's X selection (the clipboard, or the primary selection) on the event
// loop, a piece at a time as the owner sends it (INCR transfers included), into a PasteSpool.
// Qt's own X clipboard reads the whole selection at once and holds the loop while it does (half
// a second or more per 100 MB, and some six bytes a byte of memory); here each piece is stored
// and the loop goes on. It asks the owner what it offers (TARGETS), then for the first of
// UTF8_STRING and the other targets Qt's clipboard takes as text (text/plain;charset=utf-8,
// STRING) that it offers; an owner that gives no list is asked for each in turn. An owner that
// sends nothing for kTimeoutMs, or goes away before its text is whole, fails the read with a
// message that says so. A read stopped in the middle of an INCR transfer keeps its window a while
// to take and drop the owner's remaining pieces; an owner that then sends nothing for kTimeoutMs
// has its window destroyed (which ends the transfer for an owner that watches it), and no more
// than kMaxDraining such windows are kept, the oldest destroyed first.
class XSelectionReader : public QObject, private QAbstractNativeEventFilter {
public:
    static constexpr int kTimeoutMs = 5000;
    static constexpr size_t kMaxDraining = 4;

    // Whether a paste from `mode` is read here: on the X platform, from a selection another
    // program owns. Elsewhere (offscreen, Wayland) and from the program's own, Qt's clipboard
    // gives the text at once.
    static bool handles(QClipboard::Mode mode);

    explicit XSelectionReader(QObject *parent = nullptr);
    ~XSelectionReader() override;

    // Starts reading `mode`'s selection, in place of a read under way, as of `time`: the X
    // server's time of the event that asked for the paste, or 0 (CurrentTime) when none did
    // (the context menu's Paste).
    void start(QClipboard::Mode mode, uint32_t time = 0);
    // Stops the read under way; nothing is kept of it.
    void cancel();
    bool reading() const { return m_window != 0; }

    // Fires once a read ends: take its outcome with result().
    Event<QObject *> OnDone;
    // The text read (null when the selection offered none), or throws the read's failure.
    std::unique_ptr<PasteSpool> result();

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override;
    void request();
    // Runs `step` on a later turn of the loop, unless the read has ended or another begun.
    void later(void (XSelectionReader::*step)());
    void targetsArrived();
    void nextTarget();
    void firstPiece();
    // Reads the next piece of what the property holds, and ends the read once it is whole.
    void readPiece();
    void finished(std::exception_ptr error = nullptr);
    void timedOut();
    void dropWindow(bool draining);
    // Destroys the draining windows whose owner has been silent for kTimeoutMs, and waits for
    // the next of the others to be.
    void expireDraining();

    struct Connection;
    std::unique_ptr<Connection> m_x;
    uint32_t m_window = 0;
    uint32_t m_selection = 0;
    uint32_t m_owner = 0;
    uint32_t m_time = 0;  // of the event that asked for the paste; 0: CurrentTime
    size_t m_target = 0;
    bool m_incr = false;
    bool m_askingTargets = false;  // the first request: what the owner offers
    bool m_targetsOffered = false;
    uint32_t m_offset = 0;  // of the piece to read next in the property
    quint64 m_serial = 0;  // a new one for each read, and when it ends
    std::unique_ptr<PasteSpool> m_spool;
    std::unique_ptr<PasteSpool> m_result;
    std::exception_ptr m_error;
    // Windows of reads stopped in the middle of an INCR transfer: the owner's pieces are taken
    // and dropped until it sends its last, so that it is not left waiting; the oldest first.
    struct Draining {
        uint32_t window;
        QDeadlineTimer quiet;  // runs out kTimeoutMs after the owner's last piece
    };
    std::vector<Draining> m_draining;
    QTimer m_timer;
    QTimer m_drainTimer;
};

}  // namespace platform
