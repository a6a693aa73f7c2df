// SPDX-License-Identifier: MIT
// The input box's paste from X: read on the event loop into a spool, then put in the box or
// handed on whole.
#include "platform/memo.h"
#include "platform/xselection.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

namespace platform {

namespace {

const QString kArriving = QStringLiteral("A paste is arriving (Esc stops it)");

// Which of the system's selections `source` is, when it is one.
std::optional<QClipboard::Mode> systemSelection(const QMimeData *source)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!source || !clipboard)
        return std::nullopt;
    for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
        if ((mode == QClipboard::Clipboard || clipboard->supportsSelection())
            && clipboard->mimeData(mode) == source)
            return mode;
    }
    return std::nullopt;
}

}  // namespace

TMemo::~TMemo() = default;

bool TMemo::canInsertFromMimeData(const QMimeData *source) const
{
    // Qt's own check reads the whole text; the reader finds out whether there is any.
    if (const auto mode = systemSelection(source); mode && XSelectionReader::handles(*mode))
        return true;
    return QPlainTextEdit::canInsertFromMimeData(source);
}

bool TMemo::readFromX(const QMimeData *source)
{
    const std::optional<QClipboard::Mode> mode = systemSelection(source);
    if (!mode || !XSelectionReader::handles(*mode))
        return false;
    if (isReadOnly())
        return true;
    if (!m_reader) {
        m_reader = std::make_unique<XSelectionReader>();
        m_reader->OnDone.bind([this](QObject *) { pasteArrived(); });
    }
    m_reader->start(*mode, m_inputTime);
    // A paste that takes longer than a moment says so.
    if (m_reader->reading()) {
        QTimer::singleShot(250, this, [this] {
            if (m_reader->reading())
                setPasteNotice(true);
        });
    }
    return true;
}

void TMemo::setPasteNotice(bool shown)
{
    if (std::exchange(m_noticeShown, shown) != shown)
        OnNotice.fire(this, shown ? kArriving : QString());
}

void TMemo::pasteArrived()
{
    setPasteNotice(false);
    std::unique_ptr<PasteSpool> spool = m_reader->result();
    if (!spool || spool->characters() == 0 || isReadOnly())
        return;
    pasteSpooled(std::move(spool));
}

void TMemo::pasteSpooled(std::shared_ptr<PasteSpool> spool)
{
    const QTextCursor cursor = textCursor();
    const bool atEnd = cursor.selectionEnd() == document()->characterCount() - 1;
    bool dropBreak = false;
    bool seen = false;
    if (atEnd && spool->endsInLineBreak() && OnChange.isBound()) {
        // The paste completes the box's text: OnChange sees it as the spool, while the
        // document still holds only what was there before.
        m_spooled = SpooledPaste {textBefore(cursor.selectionStart()), spool};
        m_spooledBreakDropped = false;
        OnChange.fire(this);
        if (!m_spooled || m_spooled->refused) {
            m_spooled.reset();
            return;  // sent, and the box cleared; or refused, with a box
        }
        dropBreak = m_spooledBreakDropped;
        seen = true;
        m_spooled.reset();
    }
    const qsizetype characters = qsizetype(spool->characters()) - (dropBreak ? 1 : 0);
    checkRoomFor(characters);
    QString text = spool->text();
    if (dropBreak)
        text.chop(1);
    spool.reset();
    // A change OnChange has already seen when it was handed the spool.
    m_programChange = seen;
    try {
        insertPasted(text);
    } catch (...) {
        m_programChange = false;
        throw;
    }
    m_programChange = false;
}

}  // namespace platform
