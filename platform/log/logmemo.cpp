// SPDX-License-Identifier: MIT
#include "platform/log/logmemo.h"

#include "platform/controls.h"
#include "platform/log/logaccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

#include <algorithm>
#include <climits>

namespace platform {
namespace {

constexpr int kMargin = 4;
constexpr int kFrameMs = 16;
// Layouts kept beyond those on screen, for the lines just scrolled past.
constexpr size_t kSpareLayouts = 16;
// Like other desktop text fields, the caret stops blinking a while after the last input.
constexpr qint64 kBlinkForMs = 10000;

bool continuationByte(char b)
{
    return (static_cast<unsigned char>(b) & 0xc0) == 0x80;
}

int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

}  // namespace

// --- Laid ---

int TLogMemo::Laid::toIndex(qint64 position) const
{
    const qint64 n = std::clamp<qint64>(position - start, 0, bytes.size());
    if (ascii)
        return int(n);
    int index = 0;
    for (qint64 i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        index += (continuationByte(char(b)) ? 0 : 1) + (b >= 0xf0 ? 1 : 0);
    }
    return index;
}

qint64 TLogMemo::Laid::toPosition(int index) const
{
    if (ascii)
        return start + std::clamp<qint64>(index, 0, bytes.size());
    int units = 0;
    qint64 i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const int width = b >= 0xf0 ? 2 : 1;
        if (units + width > index)
            break;
        units += width;
        i += b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    }
    return start + std::min<qint64>(i, bytes.size());
}

// --- TLogMemo ---

TLogMemo::TLogMemo(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    installLogMemoAccessibility();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    m_sinceInput.start();
}

TLogMemo::~TLogMemo() = default;

void TLogMemo::appendLine(QByteArrayView utf8)
{
    const qint64 before = m_text.size();
    m_text.appendEntry(utf8);
    m_follow = true;
    requestFrame();
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, clampToInt(m_text.utf16Offset(before)),
                                         textFromUtf8(m_text.bytes(before, m_text.size())));
        QAccessible::updateAccessibility(&event);
    }
    OnAppend.fire(this);
}

void TLogMemo::appendLine(QStringView text)
{
    appendLine(QByteArrayView(text.toUtf8()));
}

QString TLogMemo::text() const
{
    return textFromUtf8(m_text.toCrLf());
}

void TLogMemo::clear()
{
    const qint64 units = m_text.utf16Size();
    m_text.clear();
    m_layouts.clear();
    m_caret = m_anchor = 0;
    m_top = m_maxTop = {};
    m_follow = true;
    requestFrame();
    if (units > 0 && QAccessible::isActive()) {
        QAccessibleTextRemoveEvent event(this, 0, QString());
        QAccessible::updateAccessibility(&event);
    }
}

void TLogMemo::setChatFont(const TFont &font)
{
    m_font = font;
    applyFont(this, font);
}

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
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TLogMemo::setPrimarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TLogMemo::selectionChanged()
{
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, clampToInt(m_text.utf16Offset(m_caret)));
        QAccessible::updateAccessibility(&moved);
        const qint64 from = std::min(m_anchor, m_caret);
        const qint64 to = std::max(m_anchor, m_caret);
        QAccessibleTextSelectionEvent selected(this, clampToInt(m_text.utf16Offset(from)),
                                               clampToInt(m_text.utf16Offset(to)));
        QAccessible::updateAccessibility(&selected);
    }
}

// --- Layout ---

TLogMemo::Laid &TLogMemo::layout(qint64 segment)
{
    const int width = std::max(1, viewport()->width() - 2 * kMargin);
    if (width != m_layoutWidth) {
        m_layouts.clear();
        m_layoutWidth = width;
    }
    const LogText::Segment s = m_text.segment(segment);
    for (const auto &laid : m_layouts) {
        // The log only grows, so a range that is the same holds the same text.
        if (laid->start == s.start && laid->end == s.end) {
            laid->used = ++m_stamp;
            return *laid;
        }
    }

    auto laid = std::make_unique<Laid>();
    laid->start = s.start;
    laid->end = s.end;
    laid->bytes = m_text.bytes(s.start, s.end);
    const QString text = textFromUtf8(laid->bytes);
    laid->ascii = text.size() == laid->bytes.size();
    laid->layout = std::make_unique<QTextLayout>(text, font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid->layout->setTextOption(option);
    laid->layout->setCacheEnabled(true);
    qreal y = 0;
    laid->layout->beginLayout();
    for (QTextLine line = laid->layout->createLine(); line.isValid();
         line = laid->layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    laid->layout->endLayout();
    laid->height = y;
    laid->used = ++m_stamp;

    // Drop the layout used longest ago, unless everything kept is in use on screen.
    const size_t keep = kSpareLayouts + size_t(viewport()->height() / 4);
    if (m_layouts.size() >= keep) {
        auto oldest
            = std::min_element(m_layouts.begin(), m_layouts.end(),
                               [](const auto &a, const auto &b) { return a->used < b->used; });
        if ((*oldest)->used < m_placeStamp) {
            *oldest = std::move(laid);
            return **oldest;
        }
    }
    m_layouts.push_back(std::move(laid));
    return *m_layouts.back();
}

void TLogMemo::invalidateLayouts()
{
    m_layouts.clear();
    m_desiredX.reset();
    requestFrame();
}

int TLogMemo::lineCount(qint64 segment)
{
    return std::max(1, layout(segment).layout->lineCount());
}

qreal TLogMemo::lineHeight(LinePos pos)
{
    const Laid &laid = layout(pos.segment);
    if (laid.layout->lineCount() == 0)
        return 0;
    return laid.layout->lineAt(pos.line).height();
}

std::optional<TLogMemo::LinePos> TLogMemo::previousLine(LinePos pos)
{
    if (pos.line > 0)
        return LinePos {pos.segment, pos.line - 1};
    if (pos.segment > 0)
        return LinePos {pos.segment - 1, lineCount(pos.segment - 1) - 1};
    return std::nullopt;
}

std::optional<TLogMemo::LinePos> TLogMemo::nextLine(LinePos pos)
{
    if (pos.line + 1 < lineCount(pos.segment))
        return LinePos {pos.segment, pos.line + 1};
    if (pos.segment + 1 < m_text.segmentCount())
        return LinePos {pos.segment + 1, 0};
    return std::nullopt;
}

TLogMemo::LinePos TLogMemo::lastLine()
{
    const qint64 segment = m_text.segmentCount() - 1;
    return {segment, lineCount(segment) - 1};
}

TLogMemo::LinePos TLogMemo::topShowing(LinePos bottom)
{
    const qreal room = viewport()->height() - 2 * kMargin;
    qreal used = lineHeight(bottom);
    LinePos top = bottom;
    while (const auto above = previousLine(top)) {
        const qreal h = lineHeight(*above);
        if (used + h > room)
            break;
        used += h;
        top = *above;
    }
    return top;
}

TLogMemo::LinePos TLogMemo::lineOf(qint64 position)
{
    const qint64 segment = m_text.segmentAt(position);
    const Laid &laid = layout(segment);
    const QTextLine line = laid.layout->lineForTextPosition(laid.toIndex(position));
    return {segment, line.isValid() ? line.lineNumber() : 0};
}

std::vector<TLogMemo::Placed> TLogMemo::place()
{
    m_placeStamp = m_stamp + 1;
    if (m_follow)
        m_top = m_maxTop = topShowing(lastLine());
    std::vector<Placed> placed;
    const qreal height = viewport()->height();
    const qint64 count = m_text.segmentCount();
    Laid *first = &layout(m_top.segment);
    const int topLine = std::min(m_top.line, std::max(0, first->layout->lineCount() - 1));
    qreal y = kMargin - (first->layout->lineCount() ? first->layout->lineAt(topLine).y() : 0);
    for (qint64 segment = m_top.segment; segment < count && y < height; ++segment) {
        Laid &laid = layout(segment);
        placed.push_back({segment, y, &laid});
        y += laid.height;
    }
    return placed;
}

// --- Frames and scrolling ---

void TLogMemo::requestFrame()
{
    if (m_frameTimer.isActive())
        return;
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : kFrameMs;
    m_frameTimer.start(int(std::max<qint64>(0, kFrameMs - since)), Qt::PreciseTimer, this);
}

void TLogMemo::frame()
{
    m_sinceFrame.start();
    if (!isVisible())
        return;
    syncScrollBar();
    viewport()->update();
}

void TLogMemo::syncScrollBar()
{
    m_maxTop = topShowing(lastLine());
    if (m_follow || m_top > m_maxTop) {
        m_top = m_maxTop;
        m_follow = true;
    }
    m_syncing = true;
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, clampToInt(m_maxTop.segment));
    bar->setPageStep(std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing())));
    bar->setValue(clampToInt(m_top.segment));
    m_syncing = false;
}

void TLogMemo::setTop(LinePos top)
{
    m_maxTop = topShowing(lastLine());
    m_top = std::min(top, m_maxTop);
    m_follow = m_top == m_maxTop;
    syncScrollBar();
    viewport()->update();
}

void TLogMemo::scrollContentsBy(int, int)
{
    if (m_syncing)
        return;
    setTop({verticalScrollBar()->value(), 0});
}

void TLogMemo::scrollLines(int lines)
{
    LinePos top = m_top;
    for (; lines > 0; --lines) {
        const auto next = nextLine(top);
        if (!next)
            break;
        top = *next;
    }
    for (; lines < 0; ++lines) {
        const auto previous = previousLine(top);
        if (!previous)
            break;
        top = *previous;
    }
    setTop(top);
}

void TLogMemo::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y() / 40;  // three lines a notch
    if (steps != 0)
        scrollLines(-steps);
    event->accept();
}

void TLogMemo::scrollToPosition(qint64 position)
{
    const LinePos line = lineOf(position);
    place();
    if (line < m_top) {
        setTop(line);
        return;
    }
    const LinePos top = topShowing(line);
    if (top > m_top)
        setTop(top);
}

void TLogMemo::ensureCaretVisible()
{
    scrollToPosition(m_caret);
}

// --- Painting ---

void TLogMemo::paintEvent(QPaintEvent *event)
{
    m_sinceFrame.start();
    QPainter painter(viewport());
    const std::vector<Placed> placed = place();
    const qint64 from = std::min(m_anchor, m_caret);
    const qint64 to = std::max(m_anchor, m_caret);
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    const bool showCaret = hasFocus() && m_caretOn && !hasSelection();
    const qint64 caretSegment = showCaret ? m_text.segmentAt(m_caret) : -1;

    painter.setPen(palette().color(QPalette::Text));
    for (const Placed &p : placed) {
        const Laid &laid = *p.laid;
        const QPointF origin(kMargin, p.y);
        QList<QTextLayout::FormatRange> ranges;
        if (from < laid.end && to > laid.start) {
            const int start = laid.toIndex(std::max(from, laid.start));
            const int end = laid.toIndex(std::min(to, laid.end));
            if (end > start)
                ranges.append({start, end - start, selected});
        }
        laid.layout->draw(&painter, origin, ranges, event->rect());
        // A selected line break shows as a blank's width of selection after the line.
        const bool breakSelected = laid.end < m_text.size()
            && laid.end == m_text.paragraphEnd(m_text.paragraphAt(laid.end)) && from <= laid.end
            && to > laid.end;
        if (breakSelected && laid.layout->lineCount() > 0) {
            const QTextLine last = laid.layout->lineAt(laid.layout->lineCount() - 1);
            painter.fillRect(QRectF(origin.x() + last.naturalTextWidth(), origin.y() + last.y(),
                                    fontMetrics().horizontalAdvance(u' '), last.height()),
                             selected.background());
        }
        if (p.segment == caretSegment)
            laid.layout->drawCursor(&painter, origin, laid.toIndex(m_caret), 1);
    }
}

void TLogMemo::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    requestFrame();
}

void TLogMemo::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    requestFrame();
}

void TLogMemo::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        invalidateLayouts();
    else if (event->type() == QEvent::PaletteChange)
        viewport()->update();
}

void TLogMemo::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_frameTimer.timerId()) {
        m_frameTimer.stop();
        frame();
    } else if (event->timerId() == m_blinkTimer.timerId()) {
        if (m_sinceInput.elapsed() > kBlinkForMs) {
            m_blinkTimer.stop();
            m_caretOn = true;
        } else {
            m_caretOn = !m_caretOn;
        }
        viewport()->update();
    } else if (event->timerId() == m_dragTimer.timerId()) {
        const int height = viewport()->height();
        if (m_dragPoint.y() < 0)
            scrollLines(-1);
        else if (m_dragPoint.y() >= height)
            scrollLines(1);
        dragTo(m_dragPoint);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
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

// --- Positions ---

qint64 TLogMemo::nextPosition(qint64 position, bool words)
{
    const Laid &laid = layout(m_text.segmentAt(position));
    const int index = laid.toIndex(position);
    if (index < laid.layout->text().size()) {
        return laid.toPosition(laid.layout->nextCursorPosition(
            index, words ? QTextLayout::SkipWords : QTextLayout::SkipCharacters));
    }
    // At the end of a paragraph: over its line break.
    return std::min(position + 1, m_text.size());
}

qint64 TLogMemo::previousPosition(qint64 position, bool words)
{
    const qint64 segment = m_text.segmentAt(position);
    const Laid &laid = layout(segment);
    const QTextLayout::CursorMode mode
        = words ? QTextLayout::SkipWords : QTextLayout::SkipCharacters;
    const int index = laid.toIndex(position);
    if (index > 0)
        return laid.toPosition(laid.layout->previousCursorPosition(index, mode));
    if (position == 0)
        return 0;
    const LogText::Segment s = m_text.segment(segment);
    if (s.start == m_text.paragraphStart(s.paragraph))
        return position - 1;  // back over the line break before
    const Laid &before = layout(segment - 1);
    return before.toPosition(
        before.layout->previousCursorPosition(int(before.layout->text().size()), mode));
}

qint64 TLogMemo::verticalMove(qint64 position, int lines)
{
    LinePos pos = lineOf(position);
    {
        const Laid &laid = layout(pos.segment);
        if (!m_desiredX)
            m_desiredX = laid.layout->lineAt(pos.line).cursorToX(laid.toIndex(position));
    }
    for (; lines > 0; --lines) {
        const auto next = nextLine(pos);
        if (!next)
            return m_text.size();
        pos = *next;
    }
    for (; lines < 0; ++lines) {
        const auto previous = previousLine(pos);
        if (!previous)
            return 0;
        pos = *previous;
    }
    const Laid &laid = layout(pos.segment);
    return laid.toPosition(laid.layout->lineAt(pos.line).xToCursor(*m_desiredX));
}

qint64 TLogMemo::lineStartOrEnd(qint64 position, bool end)
{
    const LinePos pos = lineOf(position);
    const Laid &laid = layout(pos.segment);
    const QTextLine line = laid.layout->lineAt(pos.line);
    if (!end)
        return laid.toPosition(line.textStart());
    int index = line.textStart() + line.textLength();
    // A wrapped line ends before its trailing blank, which belongs to the wrap.
    if (pos.line + 1 < laid.layout->lineCount() && index > line.textStart())
        --index;
    return laid.toPosition(index);
}

void TLogMemo::moveCaret(qint64 position, bool extend)
{
    m_caret = std::clamp<qint64>(position, 0, m_text.size());
    if (!extend)
        m_anchor = m_caret;
    restartBlink();
    ensureCaretVisible();
    selectionChanged();
}

// --- Keyboard and mouse ---

void TLogMemo::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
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
        qint64 target = m_caret;
        switch (kind) {
        case Char:
        case Word:
            target = forward ? nextPosition(m_caret, kind == Word)
                             : previousPosition(m_caret, kind == Word);
            break;
        case Line:
            target = verticalMove(m_caret, forward ? 1 : -1);
            break;
        case Page:
            target = verticalMove(m_caret, forward ? pageLines : -pageLines);
            break;
        case LineEdge:
            target = lineStartOrEnd(m_caret, forward);
            break;
        case DocumentEdge:
            target = forward ? m_text.size() : 0;
            break;
        }
        const std::optional<qreal> desiredX = m_desiredX;
        moveCaret(target, extend);
        m_desiredX = desiredX;
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

qint64 TLogMemo::positionAt(QPoint point)
{
    const std::vector<Placed> placed = place();
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed &p = placed[i];
        const bool lastPlaced = i + 1 == placed.size();
        if (point.y() >= p.y + p.laid->height && !lastPlaced)
            continue;
        const QTextLayout &layout = *p.laid->layout;
        int lineNumber = 0;
        while (lineNumber + 1 < layout.lineCount()
               && point.y()
                   >= p.y + layout.lineAt(lineNumber).y() + layout.lineAt(lineNumber).height())
            ++lineNumber;
        if (layout.lineCount() == 0)
            return p.laid->start;
        return p.laid->toPosition(layout.lineAt(lineNumber).xToCursor(point.x() - kMargin));
    }
    return m_text.size();
}

QRect TLogMemo::characterRect(qint64 position)
{
    for (const Placed &p : place()) {
        if (position < p.laid->start || position > p.laid->end)
            continue;
        const QTextLayout &layout = *p.laid->layout;
        const int index = p.laid->toIndex(position);
        const QTextLine line = layout.lineForTextPosition(index);
        if (!line.isValid())
            continue;
        const qreal x = line.cursorToX(index);
        const int nextIndex = layout.nextCursorPosition(index);
        const qreal x2 = nextIndex > index ? line.cursorToX(nextIndex)
                                           : x + fontMetrics().horizontalAdvance(u' ');
        const QRectF rect(kMargin + std::min(x, x2), p.y + line.y(), std::abs(x2 - x),
                          line.height());
        return rect.toAlignedRect().intersected(viewport()->rect());
    }
    return {};
}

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

void TLogMemo::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    m_dragPoint = event->position().toPoint();
    dragTo(m_dragPoint);
    const bool outside = m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height();
    if (outside && !m_dragTimer.isActive())
        m_dragTimer.start(50, this);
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
    const qint64 position = positionAt(event->position().toPoint());
    const Laid &laid = layout(m_text.segmentAt(position));
    const int index = laid.toIndex(position);
    const QString &text = laid.layout->text();
    int start = index;
    int end = index;
    const auto wordChar
        = [&text](int i) { return text.at(i).isLetterOrNumber() || text.at(i) == u'_'; };
    while (start > 0 && wordChar(start - 1))
        --start;
    while (end < text.size() && wordChar(end))
        ++end;
    if (start == end && end < text.size())
        ++end;
    m_anchor = laid.toPosition(start);
    m_caret = laid.toPosition(end);
    m_dragging = false;
    restartBlink();
    selectionChanged();
    setPrimarySelection();
}

void TLogMemo::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("&Copy"));
    connect(copyAction, &QAction::triggered, this, &TLogMemo::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    menu.addSeparator();
    QAction *selectAllAction = menu.addAction(tr("Select All"));
    connect(selectAllAction, &QAction::triggered, this, &TLogMemo::selectAll);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(m_text.size() > 0);
    menu.exec(event->globalPos());
}

}  // namespace platform
