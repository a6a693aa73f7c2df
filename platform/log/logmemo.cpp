// SPDX-License-Identifier: MIT
#include "platform/log/logmemo.h"

#include "platform/controls.h"
#include "platform/log/logaccessible.h"
#include "platform/log/logfinddialog.h"
#include "platform/log/logsavedialog.h"
#include "platform/log/textunits.h"

#include <QAccessible>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// The room around the text. On the left it is wider: the mark of the user's own entries stands
// there, where no text is drawn, so nothing a server sends can make it.
constexpr int kMargin = 4;
constexpr int kLeftMargin = 6;
constexpr int kRightMargin = 2;
// The mark covers columns 1 to 3, column 4 stays blank, and drawing may begin at column 5, one
// pixel before the text origin at kLeftMargin, which leaves room for a glyph that reaches slightly
// left of its origin.
constexpr int kInkLeft = 5;  // text is drawn from here to the right
constexpr int kMarkLeft = 1;
constexpr int kMarkWidth = 3;
constexpr int kFrameMs = 16;
// Assistive technology hears of new text once a frame, in one insert event for all the entries
// of that frame: an event for every entry costs far more than storing it (the bridge sends a bus
// message for each). A frame's text goes in pieces of about this size.
constexpr qint64 kAnnounceBytes = qint64(1) << 20;

}  // namespace

TLogMemo::TLogMemo(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_layout(m_text)
    , m_announcer(this, m_text)
{
    installLogMemoAccessibility();
    // The text wraps at the viewport's width, so a bar that came and went would change the width
    // and wrap everything anew.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // The bar counts segments, not visual lines or pixels: see syncScrollBar().
    verticalScrollBar()->setSingleStep(1);
    m_sinceInput.start();
    // Anywhere in the window: the log is what there is to search.
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] { dispatch([this] { showFindDialog(); }); });
    auto *save = new QShortcut(QKeySequence::Save, this);
    save->setContext(Qt::WindowShortcut);
    connect(save, &QShortcut::activated, this, [this] { dispatch([this] { showSaveDialog(); }); });
}

TLogMemo::~TLogMemo()
{
    // This must run in the destructor's body, while m_text still exists: a range on the clipboard
    // reads its bytes from it.
    keepClipboardText();
}

void TLogMemo::appendLine(QByteArrayView utf8, Origin origin)
{
    // Only the first entry since the last announcement records a start, taken before the text is
    // stored. Later entries of the same frame extend that range, so one event covers them all.
    if (QAccessible::isActive() && !m_unannounced)
        m_unannounced = Unannounced {m_text.size(), m_text.utf16Size()};
    const qint64 from = m_text.size();
    m_text.appendEntry(utf8, origin);
    if (origin == Origin::Received && QAccessible::isActive())
        m_announcer.arrived(from);
    // An append brings the view back to the end even if the user had scrolled up, unless
    // holdView() keeps it in place.
    m_follow = !m_held;
    requestFrame();
    // Reaching the limit sends the text at once instead of waiting for the frame, which bounds
    // what one event gathers from many entries.
    if (m_unannounced && m_text.size() - m_unannounced->from >= kAnnounceBytes)
        announceInserted();
    OnAppend.fire(this);
}

void TLogMemo::appendPart(QByteArrayView utf8, Origin origin)
{
    m_text.appendPart(utf8, origin);
    m_follow = !m_held;
    requestFrame();
    // This fires for each part and once more from endEntry(), so one entry stored in parts fires
    // it several times.
    OnAppend.fire(this);
}

void TLogMemo::endEntry()
{
    m_text.endEntry();
    m_follow = !m_held;
    requestFrame();
    OnAppend.fire(this);
}

QColor TLogMemo::echoBackground() const
{
    // A tenth of the way: the text keeps nearly all of its contrast on it.
    const QColor base = palette().color(QPalette::Active, QPalette::Base);
    const QColor tint = palette().color(QPalette::Active, QPalette::Highlight);
    // The division truncates toward zero: with a base of 255 and a tint of 48, -207 / 10 is -20
    // and the result is 235.
    const auto mix = [](int a, int b) { return a + (b - a) / 10; };
    return QColor(mix(base.red(), tint.red()), mix(base.green(), tint.green()),
                  mix(base.blue(), tint.blue()));
}

void TLogMemo::announceInserted()
{
    if (!m_unannounced)
        return;
    const Unannounced inserted = *m_unannounced;
    // The pending range is dropped before the check below and before the event goes out, so a
    // stale start never outlives a screen reader, and a nested call finds nothing to repeat.
    m_unannounced.reset();
    if (!QAccessible::isActive())
        return;
    // The event's position counts UTF-16 units in an int, while the text is fetched by byte
    // offsets; this is why both starts are recorded.
    QAccessibleTextInsertEvent event(this, clampToInt(inserted.units),
                                     textFromUtf8(m_text.bytes(inserted.from, m_text.size())));
    QAccessible::updateAccessibility(&event);
}

void TLogMemo::appendLine(QStringView text)
{
    // The entry takes the other overload's default origin, Received, so a screen reader is told of
    // it.
    appendLine(QByteArrayView(text.toUtf8()));
}

QString TLogMemo::text() const
{
    return textFromUtf8(m_text.toCrLf());
}

void TLogMemo::clear()
{
    // A save reads the text it began with.
    if (m_saveDialog)
        m_saveDialog->stop();
    // The pending start is an offset into the text about to go.
    m_unannounced.reset();
    const qint64 units = m_text.utf16Size();
    // Clipboard ranges remember this count and offer nothing once it differs. Their size check
    // alone would not do: a log that filled up again would pass it with other text at the same
    // offsets.
    ++m_clears;
    m_text.clear();
    m_announcer.clear();
    m_layout.clear();
    m_caret = m_anchor = 0;
    m_top = m_maxTop = {};
    m_follow = !m_held;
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

// --- Layout ---

LogLayout &TLogMemo::lines()
{
    // Font and page size are set on each call, so code that measures should get the layout through
    // here or place(). A viewport of 408 by 308 leaves a page of 400 by 300.
    m_layout.setFont(font(), viewport());
    m_layout.setPageSize(viewport()->size() - QSize(kLeftMargin + kRightMargin, 2 * kMargin));
    return m_layout;
}

std::vector<TLogMemo::Placed> TLogMemo::place()
{
    LogLayout &layout = lines();
    // While following, the top is worked out again on each call, so hit tests and caret rectangles
    // are right even before the next frame has run.
    if (m_follow)
        m_top = m_maxTop = layout.topShowing(layout.lastLine());
    std::vector<Placed> placed = layout.place(m_top, viewport()->height() - kMargin);
    // The layout counts y from the top of the page. After this shift y is in viewport coordinates,
    // but x is not: callers add or subtract kLeftMargin themselves.
    for (Placed &p : placed)
        p.y += kMargin;
    return placed;
}

qint64 TLogMemo::positionAt(QPoint point)
{
    return m_layout.positionAt(place(), QPointF(point.x() - kLeftMargin, point.y()));
}

QRect TLogMemo::characterRect(qint64 position)
{
    const QRectF rect = m_layout.characterRect(place(), position);
    if (rect.isNull())
        return {};
    return rect.translated(kLeftMargin, 0).toAlignedRect().intersected(viewport()->rect());
}

std::optional<std::pair<qint64, qint64>> TLogMemo::visualLine(qint64 position, int step)
{
    LogLayout &layout = lines();
    const LogLayout::Step line = layout.stepLines(layout.lineOf(position), step);
    if (line.ranOut)
        return std::nullopt;
    return layout.lineRange(line.line);
}

// --- Frames and scrolling ---

void TLogMemo::requestFrame()
{
    // A frame already due will show whatever is stored by then, so a burst of requests costs one
    // frame.
    if (m_frameTimer.isActive())
        return;
    // If the last frame was 10 ms ago this waits 6 ms; after 16 ms or more, or before the first
    // frame, it waits 0.
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : kFrameMs;
    m_frameTimer.start(int(std::max<qint64>(0, kFrameMs - since)), Qt::PreciseTimer, this);
}

void TLogMemo::frame()
{
    m_sinceFrame.start();
    // This comes before the visibility check, so new text is announced even while the log is
    // hidden. Drawing catches up through showEvent().
    announceInserted();
    if (!isVisible())
        return;
    syncScrollBar();
    // update() only schedules a paint; the flag lets paintEvent() tell this one from a caret blink
    // or an exposure, and fire OnFrame for it.
    m_framePainting = true;
    viewport()->update();
}

void TLogMemo::syncScrollBar()
{
    LogLayout &layout = lines();
    m_maxTop = layout.topShowing(layout.lastLine());
    // The top can lie past the last valid one when the text now takes fewer lines, for example in
    // a wider view.
    if (m_follow || m_top > m_maxTop) {
        m_top = m_maxTop;
        m_follow = !m_held;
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
    LogLayout &layout = lines();
    // A segment without lines cannot be the top, so the next line is taken, or the last one if
    // none follows.
    if (layout.lineCount(top.segment) == 0)
        top = layout.nextLine(top).value_or(layout.lastLine());
    m_maxTop = layout.topShowing(layout.lastLine());
    m_top = std::min(top, m_maxTop);
    // Scrolling to the very end resumes following; scrolling anywhere above it stops that until
    // the next append.
    m_follow = !m_held && m_top == m_maxTop;
    syncScrollBar();
    viewport()->update();
}

void TLogMemo::scrollContentsBy(int, int)
{
    if (m_syncing)
        return;
    // The deltas are ignored: the bar's value names a segment, and the view starts at that
    // segment's first line.
    setTop({verticalScrollBar()->value(), 0});
}

void TLogMemo::scrollLines(int lines)
{
    setTop(this->lines().stepLines(m_top, lines).line);
}

void TLogMemo::wheelEvent(QWheelEvent *event)
{
    // A standard notch is 120, so 120 / 40 gives 3. A positive delta means up, hence the minus
    // sign below.
    const int steps = event->angleDelta().y() / 40;  // three lines a notch
    if (steps != 0)
        scrollLines(-steps);
    event->accept();
}

void TLogMemo::scrollToPosition(qint64 position)
{
    const LinePos line = lines().lineOf(position);
    // Called for its effect on m_top, which may be out of date while the view follows the end; the
    // comparisons below need the current one.
    place();
    if (line < m_top) {
        setTop(line);
        return;
    }
    // This is the top that just brings the line into view at the bottom. It is applied only if it
    // lies further down, so a line already on screen causes no scrolling.
    const LinePos top = m_layout.topShowing(line);
    if (top > m_top)
        setTop(top);
}

void TLogMemo::centreOn(qint64 position)
{
    LogLayout &layout = lines();
    const int pageLines = viewport()->height() / std::max(1, fontMetrics().lineSpacing());
    // With a height of 300 and a spacing of 15, the top goes 10 lines above the target; setTop()
    // limits it near the end of the log.
    setTop(layout.stepLines(layout.lineOf(position), -pageLines / 2).line);
}

void TLogMemo::holdView(bool hold)
{
    m_held = hold;
    m_follow = !hold;
    requestFrame();
}

void TLogMemo::showFindDialog()
{
    if (!m_findDialog)
        m_findDialog = std::make_unique<TLogFindDialog>(this);
    m_findDialog->open();
}

TLogSaveDialog &TLogMemo::saveDialog()
{
    if (!m_saveDialog)
        m_saveDialog = std::make_unique<TLogSaveDialog>(this);
    return *m_saveDialog;
}

void TLogMemo::showSaveDialog()
{
    saveDialog().execute();
}

// --- Painting ---

void TLogMemo::paintEvent(QPaintEvent *event)
{
    // The frame interval is counted from the paint itself, whatever caused it.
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

    const QColor ink = palette().color(QPalette::Text);
    const QBrush paper = palette().brush(QPalette::Base);
    const QColor echoPaper = echoBackground();
    // Each line of text draws within its own rows and the log's frame: a stack of combining
    // marks reaches far above its line, and must not cover the lines above or the margin.
    const QRect inkArea(kInkLeft, 0, viewport()->width() - kInkLeft, viewport()->height());
    painter.setPen(ink);
    for (const Placed &p : placed) {
        const LogLayout::Laid &laid = *p.laid;
        const QTextLayout &layout = *laid.layout;
        const QPointF origin(kLeftMargin, p.y);
        QList<QTextLayout::FormatRange> ranges;
        int selectionStart = 0;
        int selectionEnd = 0;
        // The selection is cut to this segment: for bytes 100 to 150 and a selection of 120 to
        // 300, 120 to 150 is highlighted here. toIndex() turns byte offsets into indexes of the
        // laid-out text.
        if (from < laid.end && to > laid.start) {
            selectionStart = laid.toIndex(std::max(from, laid.start));
            selectionEnd = laid.toIndex(std::min(to, laid.end));
            if (selectionEnd > selectionStart)
                ranges.append({selectionStart, selectionEnd - selectionStart, selected});
        }
        const bool echo = m_text.isEcho(laid.start);
        // ASCII text in the chat font stays within its line's rows: its segment is drawn in one
        // go, as a flood's are. Other text is drawn a line at a time, each cut to its rows
        // (whole pixels: a clip at a fraction of one is a path, far slower to draw through).
        const bool byLine = !laid.ascii;
        painter.setClipRect(inkArea);
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            // Both edges are floored from exact positions, so neighbouring rows meet without a gap
            // or overlap: a line from 10.4 to 25.7 gets rows 10 to 24, and the next starts at 25.
            const int top = int(std::floor(origin.y() + line.y()));
            const int bottom = int(std::floor(origin.y() + line.y() + line.height()));
            const QRect row
                = QRect(inkArea.left(), top, inkArea.width(), bottom - top).intersected(inkArea);
            if (echo) {
                painter.setClipping(false);  // the mark is in the margin, left of the text
                painter.fillRect(QRect(kMarkLeft, row.top(), kMarkWidth, row.height()), ink);
                painter.fillRect(row, echoPaper);
            }
            if (byLine && row.intersects(event->rect())) {
                painter.setClipRect(row);
                layout.draw(&painter, origin, ranges, row);
            }
        }
        // Drawn after the loop, so that the echo background of each row is already down and cannot
        // cover the text.
        if (!byLine) {
            painter.setClipRect(inkArea);
            layout.draw(&painter, origin, ranges, event->rect());
        }
        painter.setClipRect(inkArea);
        m_layout.drawSymbols(painter, laid, origin, selectionStart, selectionEnd, ink,
                             echo ? QBrush(echoPaper) : paper, selected.foreground().color(),
                             selected.background());
        // A selected line break shows as a blank's width of selection after the line.
        const bool breakSelected = laid.end < m_text.size()
            && laid.end == m_text.paragraphEnd(m_text.paragraphAt(laid.end)) && from <= laid.end
            && to > laid.end;
        if (breakSelected && layout.lineCount() > 0) {
            const QTextLine last = layout.lineAt(layout.lineCount() - 1);
            // In right-to-left text the break lies left of the words: with a width of 400, text of
            // 120 and a blank of 5, x is 275. In left-to-right text x would be 120.
            const qreal x = laid.rightToLeft
                ? last.width() - last.naturalTextWidth() - m_layout.blankWidth()
                : last.naturalTextWidth();
            painter.setClipRect(inkArea);
            painter.fillRect(
                QRectF(origin.x() + x, origin.y() + last.y(), m_layout.blankWidth(), last.height()),
                selected.background());
        }
        painter.setClipRect(inkArea);
        if (p.segment == caretSegment)
            layout.drawCursor(&painter, origin, laid.toIndex(m_caret), 1);
    }
    // The painter is closed before the gutter is drawn and before OnFrame handlers run.
    painter.end();
    if (m_gutter)
        drawTimes(placed);
    // The flag is cleared before the event fires, so a frame started by a handler keeps its own
    // mark.
    if (std::exchange(m_framePainting, false))
        OnFrame.fire(this);
}

void TLogMemo::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (m_gutter)
        placeGutter();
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
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LocaleChange) {
        if (m_gutter)
            placeGutter();
    }
    if (event->type() == QEvent::FontChange) {
        m_layout.setFont(font(), viewport());
        // The remembered column was measured in the old font.
        m_desiredX.reset();
        requestFrame();
    } else if (event->type() == QEvent::PaletteChange) {
        // Colours are read from the palette at paint time, so no new layout is needed.
        viewport()->update();
    }
}

void TLogMemo::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_frameTimer.timerId()) {
        // A QBasicTimer repeats until stopped. It is stopped before frame() runs, since
        // requestFrame() does nothing while it is active and a request made during the frame would
        // be lost.
        m_frameTimer.stop();
        frame();
    } else if (event->timerId() == m_blinkTimer.timerId()) {
        blink();
    } else if (event->timerId() == m_dragTimer.timerId()) {
        dragStep();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

}  // namespace platform
