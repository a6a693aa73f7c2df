// SPDX-License-Identifier: MIT
#include "platform/log/loglayout.h"

#include "platform/log/textunits.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace platform {
namespace {

// Layouts kept beyond those on the page, for the lines just scrolled past.
constexpr size_t kSpareLayouts = 16;

// A Control Pictures symbol (U+2400-U+2426) is the control's short name in a small frame: at
// the size of ordinary text its letters run together, so it is drawn no smaller than this, where
// they stand about 7 pixels tall.
constexpr int kSymbolPixels = 18;
// ... and its ink, the frame or the letters, is at least this tall.
constexpr qreal kSymbolInkPixels = 16;

// The fonts that have every Control Picture, first the one whose symbols are framed; the package
// depends on any one of them. FreeFont and Noto draw the letters on a slant without a frame,
// smaller for the same size.
const QStringList &pictureFamilies()
{
    static const QStringList families {u"Symbola"_s, u"FreeSans"_s, u"Noto Sans Symbols2"_s};
    return families;
}

bool isControlPicture(QChar c)
{
    return c.unicode() >= 0x2400 && c.unicode() <= 0x2426;
}

// The abbreviations the log draws in a frame: the C1 controls' names (ISO 6429, with SGCI, RI,
// PU1, ... as Unicode lists them), then the explicit bidi formatting characters'.
constexpr std::array<const char *, 41> kSymbolLabels
    = {"PAD", "HOP", "BPH", "NBH",  "IND", "NEL", "SSA", "ESA", "HTS", "HTJ", "VTS",
       "PLD", "PLU", "RI",  "SS2",  "SS3", "DCS", "PU1", "PU2", "STS", "CCH", "MW",
       "SPA", "EPA", "SOS", "SGCI", "SCI", "CSI", "ST",  "OSC", "PM",  "APC", "LRE",
       "RLE", "PDF", "LRO", "RLO",  "LRI", "RLI", "FSI", "PDI"};
constexpr int kNoSymbol = -1;

// Which abbreviation stands for `c`, or kNoSymbol.
int symbolKind(char16_t c)
{
    if (c >= 0x80 && c <= 0x9f)
        return c - 0x80;
    if (c >= 0x202a && c <= 0x202e)
        return 32 + (c - 0x202a);
    if (c >= 0x2066 && c <= 0x2069)
        return 37 + (c - 0x2066);
    return kNoSymbol;
}

// What stands for a framed abbreviation in the layout: a character every font has, neutral to
// the bidi algorithm and kept with its neighbours at a line's end as the Control Pictures are,
// that acts on nothing around it (not the object replacement character: Qt's layout gives that
// no width). drawSymbols() covers its glyph.
constexpr char16_t kStandIn = u'*';

// The room a frame leaves around its letters, each side, and the gap between two frames.
constexpr qreal kSymbolPadding = 3;
constexpr qreal kSymbolGap = 1;

// The chat font made `pixels` tall at least, for a line that holds symbols.
QFont symbolLineFont(const QFont &font, int pixels)
{
    QFont large = font;
    if (QFontInfo(font).pixelSize() < pixels)
        large.setPixelSize(pixels);
    // Their font has no bold face; a bold made up from the regular one fills the small letters.
    large.setBold(false);
    return large;
}

// The Control Pictures' font for a symbol line in `line`: the first of their fonts installed.
// Their fonts have no italic face either (FreeFont's oblique has no Control Pictures).
QFont pictureFont(const QFont &line)
{
    QFont pictures = line;
    pictures.setFamilies(pictureFamilies() + QStringList {line.family()});
    pictures.setItalic(false);
    return pictures;
}

// How tall a symbol line's font must be for the chat font `font`: kSymbolPixels, or more where
// the Control Pictures' font draws them small, so that the ink of the shortest is
// kSymbolInkPixels tall whichever of their fonts is installed (two letters, BS or LF, stand lower
// than three on a slant). Measured on the glyphs the layout takes, from the font that has them.
int symbolPixels(const QFont &font, QPaintDevice *device)
{
    const QFont line = symbolLineFont(font, kSymbolPixels);
    QString symbols;
    for (char16_t c = 0x2400; c <= 0x2421; ++c)
        symbols += QChar(c);
    QTextLayout layout(symbols, pictureFont(line), device);
    layout.beginLayout();
    layout.createLine().setLineWidth(1e6);
    layout.endLayout();
    qreal ink = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QRawFont glyphs = run.rawFont();
        for (const quint32 glyph : run.glyphIndexes()) {
            const qreal height = glyphs.boundingRect(glyph).height();
            if (height > 0 && (ink == 0 || height < ink))
                ink = height;
        }
    }
    const int pixels = QFontInfo(line).pixelSize();
    if (ink <= 0 || ink >= kSymbolInkPixels)
        return pixels;
    return int(std::ceil(pixels * kSymbolInkPixels / ink));
}

// The runs of Control Pictures in `text`, in `pictures` (pictureFont()). The line takes that
// font's height, so that no symbol reaches beyond its line's rows, where the log cuts what is
// drawn.
QList<QTextLayout::FormatRange> symbolFormats(const QString &text, const QFont &pictures)
{
    QList<QTextLayout::FormatRange> ranges;
    QTextCharFormat format;
    format.setFont(pictures, QTextCharFormat::FontPropertiesSpecifiedOnly);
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

// Whether a character is strong left to right (0), right to left (1) or neither (-1).
int strongDirection(char32_t c)
{
    switch (QChar::direction(c)) {
    case QChar::DirL:
        return 0;
    case QChar::DirR:
    case QChar::DirAL:
        return 1;
    default:
        return -1;
    }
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
    // The abbreviations' letters are about as tall as a Control Picture's frame is wide, in a
    // plain sans face whatever the chat font: their shapes must read at a glance.
    // Every property is set, so that none comes from the chat font (an underline, say).
    m_labelFont = QFont(u"DejaVu Sans"_s);
    m_labelFont.setStyleHint(QFont::SansSerif);
    m_labelFont.setWeight(QFont::Bold);
    m_labelFont.setItalic(false);
    m_labelFont.setUnderline(false);
    m_labelFont.setStrikeOut(false);
    m_labelFont.setOverline(false);
    m_labelFont.setStretch(QFont::Unstretched);
    m_labelFont.setLetterSpacing(QFont::PercentageSpacing, 100);
    m_labelFont.setCapitalization(QFont::MixedCase);
    m_symbolPixels = symbolPixels(font, device);
    m_pictureFont = pictureFont(symbolLineFont(font, m_symbolPixels));
    m_labelFont.setPixelSize(
        std::max(11, QFontInfo(symbolLineFont(font, m_symbolPixels)).pixelSize() * 3 / 5));
    m_layouts.clear();
}

bool LogLayout::paragraphRightToLeft(qint64 paragraph) const
{
    // The first strong character decides, among the paragraph's first 64 KiB: a paragraph
    // with none there reads left to right.
    constexpr qint64 kLook = qint64(64) << 10;
    if (m_direction.paragraph == paragraph)
        return m_direction.rightToLeft;
    const qint64 start = m_text.paragraphStart(paragraph);
    const qint64 end = std::min(m_text.paragraphEnd(paragraph), start + kLook);
    // The segments of one long paragraph are laid out one after another: its answer is kept
    // once nothing can change it.
    const auto decided = [&](bool rightToLeft) {
        m_direction = {paragraph, rightToLeft};
        return rightToLeft;
    };
    for (qint64 i = start; i < end;) {
        const auto lead = static_cast<unsigned char>(m_text.at(i));
        if (lead < 0x80) {
            if ((lead | 0x20) >= 'a' && (lead | 0x20) <= 'z')
                return decided(false);
            ++i;
            continue;
        }
        const int length = sequenceLength(lead);
        if (i + length > end)
            break;
        // The text is valid UTF-8: the lead's bits, then six from each byte after it.
        char32_t c = lead & (0x7f >> length);
        for (int k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(m_text.at(i + k)) & 0x3f);
        if (const int direction = strongDirection(c); direction >= 0)
            return decided(direction == 1);
        i += length;
    }
    if (end == start + kLook || paragraph + 1 < m_text.paragraphCount())
        return decided(false);
    return false;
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
    m_direction = {};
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
    // A segment a long cluster took into the one before has no line.
    laid->empty = s.start == s.end
        && m_text.paragraphStart(s.paragraph) != m_text.paragraphEnd(s.paragraph);
    QString text = textFromUtf8(laid->bytes);
    laid->ascii = text.size() == laid->bytes.size();
    QList<QTextLayout::FormatRange> formats;
    if (!laid->ascii) {
        formats = symbolFormats(text, m_pictureFont);
        const QFont lineFont = symbolLineFont(m_font, m_symbolPixels);
        const qreal standInWidth
            = QFontMetricsF(lineFont, m_device).horizontalAdvance(QChar(kStandIn));
        const QFontMetricsF labels(m_labelFont, m_device);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const int kind = symbolKind(text.at(i).unicode());
            if (kind == kNoSymbol)
                continue;
            text[i] = QChar(kStandIn);
            laid->symbols.push_back({int(i), quint8(kind)});
            // The stand-in, spaced out to the frame's width.
            const qreal width
                = labels.horizontalAdvance(QLatin1StringView(kSymbolLabels[size_t(kind)]))
                + 2 * (kSymbolPadding + kSymbolGap + 1);
            QTextCharFormat format;
            format.setFont(lineFont, QTextCharFormat::FontPropertiesSpecifiedOnly);
            format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            format.setFontLetterSpacing(std::ceil(width - standInWidth));
            formats.append({int(i), 1, format});
        }
    }
    // A paragraph's direction is its own, whatever the program's: a segment after its first
    // takes it from the paragraph's start.
    laid->rightToLeft = paragraphRightToLeft(s.paragraph);
    laid->layout = std::make_unique<QTextLayout>(text, m_font, m_device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(laid->rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(laid->rightToLeft ? Qt::AlignRight | Qt::AlignAbsolute
                                          : Qt::AlignLeft | Qt::AlignAbsolute);
    laid->layout->setTextOption(option);
    laid->layout->setCacheEnabled(true);
    if (!formats.isEmpty())
        laid->layout->setFormats(formats);
    qreal y = 0;
    laid->layout->beginLayout();
    for (QTextLine line = laid->empty ? QTextLine() : laid->layout->createLine(); line.isValid();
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
    const Laid &laid = layout(segment);
    return laid.empty ? 0 : std::max(1, laid.layout->lineCount());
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
    for (qint64 segment = pos.segment - 1; segment >= 0; --segment) {
        if (const int lines = lineCount(segment); lines > 0)
            return LinePos {segment, lines - 1};
    }
    return std::nullopt;
}

std::optional<LogLayout::LinePos> LogLayout::nextLine(LinePos pos)
{
    if (pos.line + 1 < lineCount(pos.segment))
        return LinePos {pos.segment, pos.line + 1};
    for (qint64 segment = pos.segment + 1; segment < m_text.segmentCount(); ++segment) {
        if (lineCount(segment) > 0)
            return LinePos {segment, 0};
    }
    return std::nullopt;
}

LogLayout::LinePos LogLayout::lastLine()
{
    qint64 segment = m_text.segmentCount() - 1;
    while (segment > 0 && lineCount(segment) == 0)
        --segment;
    return {segment, std::max(0, lineCount(segment) - 1)};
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

void LogLayout::drawSymbols(QPainter &painter, const Laid &laid, QPointF origin, int selectionStart,
                            int selectionEnd, const QColor &ink, const QBrush &paper,
                            const QColor &selectedInk, const QBrush &selectedPaper) const
{
    if (laid.symbols.empty())
        return;
    const QTextLayout &layout = *laid.layout;
    const QFontMetricsF labels(m_labelFont, m_device);
    // As tall as a Control Picture at least, which spans its font's size.
    const qreal frameHeight
        = std::max(std::ceil(labels.height()) + 4,
                   qreal(QFontInfo(symbolLineFont(m_font, m_symbolPixels)).pixelSize() + 2));
    painter.save();
    painter.setFont(m_labelFont);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const Laid::Symbol &symbol : laid.symbols) {
        const QTextLine line = layout.lineForTextPosition(symbol.index);
        if (!line.isValid())
            continue;
        const QList<QGlyphRun> runs = line.glyphRuns(symbol.index, 1);
        if (runs.isEmpty())
            continue;
        // The stand-in's whole advance, over the line's rows.
        const QRectF glyph = runs.constFirst().boundingRect();
        const QRectF box(origin.x() + glyph.left(), origin.y() + line.y(), glyph.width(),
                         line.height());
        const bool selected = symbol.index >= selectionStart && symbol.index < selectionEnd;
        painter.fillRect(box, selected ? selectedPaper : paper);
        const int left = qRound(box.left() + kSymbolGap);
        const int right = qRound(box.right() - kSymbolGap);
        const int top = qRound(box.top() + (box.height() - frameHeight) / 2);
        const QRect frame(left, top, std::max(1, right - left), int(frameHeight));
        painter.setPen(selected ? selectedInk : ink);
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        painter.drawText(frame, Qt::AlignCenter,
                         QLatin1StringView(kSymbolLabels[size_t(symbol.kind)]));
    }
    painter.restore();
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
    qint64 previous = segment - 1;
    while (previous > 0 && layout(previous).empty)
        --previous;
    const Laid &before = layout(previous);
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
