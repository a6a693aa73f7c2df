// SPDX-License-Identifier: MIT
#include "platform/log/loglayout.h"

#include "platform/log/textunits.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

namespace platform {
namespace {

// Layouts kept beyond those on the page, for the lines just scrolled past.
constexpr size_t kSpareLayouts = 16;

// A Control Pictures symbol (U+2400-U+2426) is the control's short name in a small frame: at
// the size of ordinary text its letters run together, so it is drawn no smaller than this, where
// they stand about 7 pixels tall.
constexpr int kSymbolPixels = 18;

bool isControlPicture(QChar c)
{
    return c.unicode() >= 0x2400 && c.unicode() <= 0x2426;
}

// The runs of Control Pictures in `text`, in `font` made large enough to read them.
QList<QTextLayout::FormatRange> symbolFormats(const QString &text, const QFont &font)
{
    QList<QTextLayout::FormatRange> ranges;
    if (QFontInfo(font).pixelSize() >= kSymbolPixels)
        return ranges;
    QFont large = font;
    large.setPixelSize(kSymbolPixels);
    // Their font has no bold face; a bold made up from the regular one fills the small letters.
    large.setBold(false);
    QTextCharFormat format;
    format.setFont(large, QTextCharFormat::FontPropertiesSpecifiedOnly);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isControlPicture(text.at(i)))
            continue;
        const qsizetype start = i;
        while (i + 1 < text.size() && isControlPicture(text.at(i + 1)))
            ++i;
        ranges.append({int(start), int(i + 1 - start), format});
    }
    return ranges;
}

}  // namespace

// --- Laid ---

int LogLayout::Laid::toIndex(qint64 position) const
{
    const qint64 n = std::clamp<qint64>(position - start, 0, bytes.size());
    return ascii ? int(n) : int(utf16Units(bytes.constData(), n));
}

qint64 LogLayout::Laid::toPosition(int index) const
{
    if (ascii)
        return start + std::clamp<qint64>(index, 0, bytes.size());
    return start + utf8Offset(bytes.constData(), bytes.size(), index);
}

// --- LogLayout ---

LogLayout::LogLayout(const LogText &text)
    : m_text(text)
{
    setFont(m_font);
}

LogLayout::~LogLayout() = default;

void LogLayout::setFont(const QFont &font, QPaintDevice *device)
{
    if (font == m_font && device == m_device && m_blankWidth > 0)
        return;
    m_font = font;
    m_device = device;
    m_blankWidth = QFontMetrics(font, device).horizontalAdvance(u' ');
    m_layouts.clear();
}

void LogLayout::setPageSize(QSize size)
{
    size.setWidth(std::max(1, size.width()));
    if (size.width() != m_page.width())
        m_layouts.clear();
    m_page = size;
}

void LogLayout::clear()
{
    m_layouts.clear();
}

const LogLayout::Laid &LogLayout::layout(qint64 segment)
{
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
    laid->layout = std::make_unique<QTextLayout>(text, m_font, m_device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid->layout->setTextOption(option);
    laid->layout->setCacheEnabled(true);
    if (!laid->ascii)
        laid->layout->setFormats(symbolFormats(text, m_font));
    qreal y = 0;
    laid->layout->beginLayout();
    for (QTextLine line = laid->layout->createLine(); line.isValid();
         line = laid->layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(m_page.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    laid->layout->endLayout();
    laid->height = y;
    laid->used = ++m_stamp;

    // Drop the layout used longest ago, unless everything kept is in use on the page.
    const size_t keep = kSpareLayouts + size_t(std::max(0, m_page.height()) / 4);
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

int LogLayout::lineCount(qint64 segment)
{
    return std::max(1, layout(segment).layout->lineCount());
}

qreal LogLayout::lineHeight(LinePos pos)
{
    const Laid &laid = layout(pos.segment);
    if (laid.layout->lineCount() == 0)
        return 0;
    return laid.layout->lineAt(pos.line).height();
}

std::optional<LogLayout::LinePos> LogLayout::previousLine(LinePos pos)
{
    if (pos.line > 0)
        return LinePos {pos.segment, pos.line - 1};
    if (pos.segment > 0)
        return LinePos {pos.segment - 1, lineCount(pos.segment - 1) - 1};
    return std::nullopt;
}

std::optional<LogLayout::LinePos> LogLayout::nextLine(LinePos pos)
{
    if (pos.line + 1 < lineCount(pos.segment))
        return LinePos {pos.segment, pos.line + 1};
    if (pos.segment + 1 < m_text.segmentCount())
        return LinePos {pos.segment + 1, 0};
    return std::nullopt;
}

LogLayout::LinePos LogLayout::lastLine()
{
    const qint64 segment = m_text.segmentCount() - 1;
    return {segment, lineCount(segment) - 1};
}

LogLayout::Step LogLayout::stepLines(LinePos from, int lines)
{
    for (; lines != 0; lines += lines > 0 ? -1 : 1) {
        const auto next = lines > 0 ? nextLine(from) : previousLine(from);
        if (!next)
            return {from, true};
        from = *next;
    }
    return {from, false};
}

LogLayout::LinePos LogLayout::topShowing(LinePos bottom)
{
    const qreal room = m_page.height();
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

LogLayout::LinePos LogLayout::lineOf(qint64 position)
{
    const qint64 segment = m_text.segmentAt(position);
    const Laid &laid = layout(segment);
    const QTextLine line = laid.layout->lineForTextPosition(laid.toIndex(position));
    return {segment, line.isValid() ? line.lineNumber() : 0};
}

std::pair<qint64, qint64> LogLayout::lineRange(LinePos pos)
{
    const Laid &laid = layout(pos.segment);
    const QTextLayout &layout = *laid.layout;
    const qint64 start
        = pos.line > 0 ? laid.toPosition(layout.lineAt(pos.line).textStart()) : laid.start;
    const qint64 end = pos.line + 1 < layout.lineCount()
        ? laid.toPosition(layout.lineAt(pos.line + 1).textStart())
        : laid.end;
    return {start, end};
}

std::vector<LogLayout::Placed> LogLayout::place(LinePos top, qreal bottom)
{
    m_placeStamp = m_stamp + 1;
    std::vector<Placed> placed;
    const qint64 count = m_text.segmentCount();
    const Laid *first = &layout(top.segment);
    const int topLine = std::min(top.line, std::max(0, first->layout->lineCount() - 1));
    qreal y = -(first->layout->lineCount() ? first->layout->lineAt(topLine).y() : 0);
    for (qint64 segment = top.segment; segment < count && y < bottom; ++segment) {
        const Laid &laid = layout(segment);
        placed.push_back({segment, y, &laid});
        y += laid.height;
    }
    return placed;
}

qint64 LogLayout::positionAt(const std::vector<Placed> &placed, QPointF point) const
{
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed &p = placed[i];
        const bool lastPlaced = i + 1 == placed.size();
        if (point.y() >= p.y + p.laid->height && !lastPlaced)
            continue;
        const QTextLayout &layout = *p.laid->layout;
        if (layout.lineCount() == 0)
            return p.laid->start;
        int lineNumber = 0;
        while (lineNumber + 1 < layout.lineCount()
               && point.y()
                   >= p.y + layout.lineAt(lineNumber).y() + layout.lineAt(lineNumber).height())
            ++lineNumber;
        return p.laid->toPosition(layout.lineAt(lineNumber).xToCursor(point.x()));
    }
    return m_text.size();
}

QRectF LogLayout::characterRect(const std::vector<Placed> &placed, qint64 position) const
{
    for (const Placed &p : placed) {
        if (position < p.laid->start || position > p.laid->end)
            continue;
        const QTextLayout &layout = *p.laid->layout;
        const int index = p.laid->toIndex(position);
        const QTextLine line = layout.lineForTextPosition(index);
        if (!line.isValid())
            continue;
        const qreal x = line.cursorToX(index);
        const int nextIndex = layout.nextCursorPosition(index);
        const qreal x2 = nextIndex > index ? line.cursorToX(nextIndex) : x + m_blankWidth;
        return {std::min(x, x2), p.y + line.y(), std::abs(x2 - x), line.height()};
    }
    return {};
}

// --- Caret movement ---

qint64 LogLayout::nextPosition(qint64 position, bool words)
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

qint64 LogLayout::previousPosition(qint64 position, bool words)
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

qint64 LogLayout::verticalMove(qint64 position, int lines, std::optional<qreal> &x)
{
    const LinePos from = lineOf(position);
    if (!x) {
        const Laid &laid = layout(from.segment);
        x = laid.layout->lineAt(from.line).cursorToX(laid.toIndex(position));
    }
    const Step step = stepLines(from, lines);
    if (step.ranOut)
        return lines > 0 ? m_text.size() : 0;
    const Laid &laid = layout(step.line.segment);
    return laid.toPosition(laid.layout->lineAt(step.line.line).xToCursor(*x));
}

qint64 LogLayout::lineStartOrEnd(qint64 position, bool end)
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

std::pair<qint64, qint64> LogLayout::wordAt(qint64 position)
{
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
    // Between words: the one character there.
    if (start == end && end < text.size())
        ++end;
    return {laid.toPosition(start), laid.toPosition(end)};
}

}  // namespace platform
