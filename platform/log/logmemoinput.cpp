// SPDX-License-Identifier: MIT
// The log's caret and selection, and what the keyboard and the mouse do to them.
#include "platform/log/logmemo.h"

#include "platform/log/textunits.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace platform {
namespace {

// Like other desktop text fields, the caret stops blinking a while after the last input.
constexpr qint64 kBlinkForMs = 10000;
constexpr int kDragScrollMs = 50;

const QStringList kTextFormats
    = {QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8")};

}  // namespace

// A range of the log on the clipboard or as the primary selection. It holds no text: each time
// a program asks (Qt's X clipboard asks on the event loop, for each request, and holds what it
// is given only until the requester has it), the text is read from the log, as UTF-8 with LF
// line breaks, the log's own bytes. A range the log no longer holds (it was cleared, or is
// gone) or one larger than kMaxCopyBytes offers no text at all.
class LogSelectionData : public QMimeData {
public:
    LogSelectionData(const TLogMemo &log, qint64 from, qint64 to)
        : m_log(const_cast<TLogMemo *>(&log))
        , m_clears(log.m_clears)
        , m_from(from)
        , m_to(to)
    {}

    QStringList formats() const override { return available() ? kTextFormats : QStringList(); }
    // The range's text, as the log's UTF-8; empty when it offers none.
    QByteArray bytes() const
    {
        return available() ? m_log->m_text.bytes(m_from, m_to) : QByteArray();
    }

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override
    {
        if (!available() || !kTextFormats.contains(format))
            return {};
        try {
            QByteArray utf8 = bytes();
            if (type.id() == QMetaType::QString)
                return textFromUtf8(utf8);  // Qt's own conversion would drop a leading U+FEFF
            return utf8;
        } catch (const std::bad_alloc &) {
            // The program that asked gets nothing. The request runs inside Qt's clipboard, so
            // the box waits for the event loop; each copy tells it once.
            if (!std::exchange(m_told, true)) {
                QTimer::singleShot(0, qApp, [] {
                    dispatch([] {
                        throw EOutOfResources(
                            QStringLiteral("The selection was not copied for the program that "
                                           "asked for it: %1")
                                .arg(qt_error_string(ENOMEM)),
                            ENOMEM);
                    });
                });
            }
            return {};
        }
    }

private:
    bool available() const
    {
        return m_log && m_log->m_clears == m_clears && m_to <= m_log->m_text.size()
            && m_to - m_from <= TLogMemo::kMaxCopyBytes;
    }

    QPointer<TLogMemo> m_log;
    mutable bool m_told = false;
    quint64 m_clears;
    qint64 m_from;
    qint64 m_to;
};

// --- Selection ---

void TLogMemo::setSelection(qint64 anchor, qint64 caret)
{
    m_anchor = std::clamp<qint64>(anchor, 0, m_text.size());
    m_caret = std::clamp<qint64>(caret, 0, m_text.size());
    m_desiredX.reset();
    restartBlink();
    selectionChanged();
}

QString TLogMemo::selectedText() const
{
    return textFromUtf8(m_text.bytes(std::min(m_anchor, m_caret), std::max(m_anchor, m_caret)));
}

void TLogMemo::selectAll()
{
    setSelection(0, m_text.size());
    setPrimarySelection();
}

void TLogMemo::copy() const
{
    if (!hasSelection())
        return;
    const qint64 from = std::min(m_anchor, m_caret);
    const qint64 to = std::max(m_anchor, m_caret);
    if (to - from > kMaxCopyBytes) {
        const QLocale locale;
        throw Exception(
            QStringLiteral("Not copied: the selection holds %1 bytes, and the "
                           "clipboard takes at most %2 of the log. To keep all of it, "
                           "save the log with Save Log As\u2026 (Ctrl+S)")
                .arg(locale.toString(to - from), locale.formattedDataSize(kMaxCopyBytes, 0)));
    }
    QGuiApplication::clipboard()->setMimeData(new LogSelectionData(*this, from, to));
}

void TLogMemo::setPrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setMimeData(
            new LogSelectionData(*this, std::min(m_anchor, m_caret), std::max(m_anchor, m_caret)),
            QClipboard::Selection);
}

void TLogMemo::keepClipboardText() noexcept
{
    if (!QCoreApplication::instance())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
        if (mode == QClipboard::Selection && !clipboard->supportsSelection())
            continue;
        const auto *range = dynamic_cast<const LogSelectionData *>(clipboard->mimeData(mode));
        if (!range)
            continue;
        try {
            auto *text = new QMimeData;
            text->setData(kTextFormats.first(), range->bytes());
            clipboard->setMimeData(text, mode);
        } catch (const std::bad_alloc &) {
            clipboard->clear(mode);  // nothing to give, rather than a range of a log that is gone
        }
    }
}

void TLogMemo::selectionChanged()
{
    viewport()->update();
    if (QAccessible::isActive()) {
        // The caret may be in text not yet announced.
        announceInserted();
        QAccessibleTextCursorEvent moved(this, clampToInt(m_text.utf16Offset(m_caret)));
        QAccessible::updateAccessibility(&moved);
        const qint64 from = std::min(m_anchor, m_caret);
        const qint64 to = std::max(m_anchor, m_caret);
        QAccessibleTextSelectionEvent selected(this, clampToInt(m_text.utf16Offset(from)),
                                               clampToInt(m_text.utf16Offset(to)));
        QAccessible::updateAccessibility(&selected);
    }
}

// --- The caret ---

void TLogMemo::moveCaret(qint64 position, bool extend)
{
    m_caret = std::clamp<qint64>(position, 0, m_text.size());
    if (!extend)
        m_anchor = m_caret;
    restartBlink();
    ensureCaretVisible();
    selectionChanged();
}

void TLogMemo::ensureCaretVisible()
{
    scrollToPosition(m_caret);
}

void TLogMemo::restartBlink()
{
    m_sinceInput.start();
    m_caretOn = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blinkTimer.start(flash / 2, this);
    else
        m_blinkTimer.stop();
}

void TLogMemo::blink()
{
    if (m_sinceInput.elapsed() > kBlinkForMs) {
        m_blinkTimer.stop();
        m_caretOn = true;
    } else {
        m_caretOn = !m_caretOn;
    }
    viewport()->update();
}

void TLogMemo::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    viewport()->update();
}

void TLogMemo::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_blinkTimer.stop();
    viewport()->update();
}

// --- The keyboard ---

void TLogMemo::keyPressEvent(QKeyEvent *event)
{
    // The context menu's commands, run as its actions run them.
    if (event == QKeySequence::Copy) {
        dispatch([this] { copy(); });
        return;
    }
    if (event == QKeySequence::SelectAll) {
        dispatch([this] { selectAll(); });
        return;
    }
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        int kind;
    };
    enum { Char, Word, Line, Page, LineEdge, DocumentEdge };
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Char},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, -Char - 1},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Word},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, -Word - 1},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Line},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, -Line - 1},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Page},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, -Page - 1},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, LineEdge},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, -LineEdge - 1},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, DocumentEdge},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
         -DocumentEdge - 1},
    };
    for (const Move &m : moves) {
        const bool extend = event->matches(m.select);
        if (!extend && !event->matches(m.move))
            continue;
        const bool forward = m.kind >= 0;
        const int kind = forward ? m.kind : -m.kind - 1;
        if (kind != Line && kind != Page)
            m_desiredX.reset();
        const int pageLines
            = std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()) - 1);
        LogLayout &layout = lines();
        qint64 target = m_caret;
        switch (kind) {
        case Char:
        case Word:
            target = forward ? layout.nextPosition(m_caret, kind == Word)
                             : layout.previousPosition(m_caret, kind == Word);
            break;
        case Line:
            target = layout.verticalMove(m_caret, forward ? 1 : -1, m_desiredX);
            break;
        case Page:
            target = layout.verticalMove(m_caret, forward ? pageLines : -pageLines, m_desiredX);
            break;
        case LineEdge:
            target = layout.lineStartOrEnd(m_caret, forward);
            break;
        case DocumentEdge:
            target = forward ? m_text.size() : 0;
            break;
        }
        const std::optional<qreal> desiredX = m_desiredX;
        moveCaret(target, extend);
        m_desiredX = desiredX;
        if (extend)
            setPrimarySelection();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// --- The mouse ---

void TLogMemo::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const qint64 position = positionAt(event->position().toPoint());
    m_caret = position;
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = position;
    m_dragging = true;
    m_desiredX.reset();
    restartBlink();
    selectionChanged();
}

void TLogMemo::dragTo(QPoint point)
{
    const QPoint inside(point.x(), std::clamp(point.y(), 0, std::max(0, viewport()->height() - 1)));
    m_caret = positionAt(inside);
    restartBlink();
    selectionChanged();
}

// While the pointer is held above or below the view, the view scrolls a line at a time.
void TLogMemo::dragStep()
{
    if (m_dragPoint.y() < 0)
        scrollLines(-1);
    else if (m_dragPoint.y() >= viewport()->height())
        scrollLines(1);
    dragTo(m_dragPoint);
}

void TLogMemo::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    m_dragPoint = event->position().toPoint();
    dragTo(m_dragPoint);
    const bool outside = m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height();
    if (outside && !m_dragTimer.isActive())
        m_dragTimer.start(kDragScrollMs, this);
    else if (!outside)
        m_dragTimer.stop();
}

void TLogMemo::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        m_dragTimer.stop();
        setPrimarySelection();
    }
}

void TLogMemo::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Selects the word under the pointer.
    const auto [start, end] = lines().wordAt(positionAt(event->position().toPoint()));
    m_anchor = start;
    m_caret = end;
    m_dragging = false;
    restartBlink();
    selectionChanged();
    setPrimarySelection();
}

void TLogMemo::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu of Qt's own read-only text views, in their words, so that Qt's translations
    // carry it into the user's language.
    QMenu menu(this);
    QAction *copyAction
        = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"));
    connect(copyAction, &QAction::triggered, this, [this] { dispatch([this] { copy(); }); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu.addSeparator();
    QAction *selectAllAction
        = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"));
    connect(selectAllAction, &QAction::triggered, this,
            [this] { dispatch([this] { selectAll(); }); });
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(m_text.size() > 0);
    menu.addSeparator();
    QAction *timesAction = menu.addAction(QStringLiteral("Show Times"));
    timesAction->setCheckable(true);
    timesAction->setChecked(showTimes());
    connect(timesAction, &QAction::toggled, this,
            [this](bool show) { dispatch([this, show] { setShowTimes(show); }); });
    menu.addSeparator();
    QAction *saveAction = menu.addAction(tr("Save Log As\u2026"));
    saveAction->setObjectName(QStringLiteral("SaveLogAs"));
    connect(saveAction, &QAction::triggered, this,
            [this] { dispatch([this] { showSaveDialog(); }); });
    saveAction->setShortcut(QKeySequence::Save);
    menu.exec(event->globalPos());
}

}  // namespace platform
