// SPDX-License-Identifier: MIT
#pragma once

#include "platform/log/logtext.h"

#include <QFont>
#include <QRectF>
#include <QSize>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QPaintDevice;
class QTextLayout;

namespace platform {

// The chat log's text in visual lines: words wrapped at a width, in one font. It lays out only
// the segments it is asked about and keeps the layouts used last, so a log of any length costs
// the lines on the page. It answers where lines are, which line follows which, and where the
// caret goes from a position; it knows nothing of widgets. Positions are byte offsets into the
// LogText; x is from the start of a line, y from the top of the first line placed.
//
// Text from the network is shown, never interpreted. The C1 controls (U+0080-U+009F), which no
// font has a picture of, and the explicit bidi formatting characters (U+202A-U+202E,
// U+2066-U+2069), which would reorder the text after them, are each drawn as a framed
// abbreviation of their own (NEL, CSI, RLO, ...) by drawSymbols(): in the layout each stands as
// a neutral character as wide as its frame, so none of them acts on the text around it. Each
// paragraph takes its direction from its first strong character, a right-to-left one aligned
// to the right.
class LogLayout {
public:
    // One laid-out segment of the text.
    struct Laid {
        qint64 start = 0;
        qint64 end = 0;
        QByteArray bytes;  // its UTF-8, to map byte offsets to the layout's UTF-16 ones
        bool ascii = true;
        bool rightToLeft = false;  // the direction of its paragraph
        bool empty = false;  // a segment with no line (LogText: a long cluster took its text)
        std::unique_ptr<QTextLayout> layout;
        // The characters drawn as framed abbreviations: their index in the layout's text, and
        // which.
        struct Symbol {
            int index;
            quint8 kind;
        };
        std::vector<Symbol> symbols;
        qreal height = 0;
        quint64 used = 0;
        int toIndex(qint64 position) const;
        qint64 toPosition(int index) const;
    };
    // A visual line: the segment and the line in its layout.
    struct LinePos {
        qint64 segment = 0;
        int line = 0;
        auto operator<=>(const LinePos &) const = default;
    };
    // A segment on the page.
    struct Placed {
        qint64 segment;
        qreal y;  // of the layout's top
        const Laid *laid;
    };
    struct Step {
        LinePos line;
        bool ranOut;  // the first or the last line came before the steps were done
    };

    explicit LogLayout(const LogText &text);
    ~LogLayout();

    // Lays out in `font` at the resolution of `device` (the screen's when null). A change
    // forgets every layout.
    void setFont(const QFont &font, QPaintDevice *device = nullptr);
    // Lines wrap at the page's width; its height is what topShowing() fills and decides how
    // many layouts are kept. A change of width forgets every layout.
    void setPageSize(QSize size);
    QSize pageSize() const { return m_page; }
    // The width a selected line break shows as: one blank.
    qreal blankWidth() const { return m_blankWidth; }
    // Forgets every layout: needed when the text is cleared, since a layout is kept by its
    // range and the text otherwise only grows.
    void clear();

    const Laid &layout(qint64 segment);
    int lineCount(qint64 segment);
    qreal lineHeight(LinePos pos);
    std::optional<LinePos> previousLine(LinePos pos);
    std::optional<LinePos> nextLine(LinePos pos);
    LinePos lastLine();
    // `lines` lines down from `from`, or up when negative.
    Step stepLines(LinePos from, int lines);
    // The top line that shows `bottom` as the last whole line on the page.
    LinePos topShowing(LinePos bottom);
    LinePos lineOf(qint64 position);
    // The text of line `pos`: from where it starts to where the next line of its segment starts
    // (a wrapped line keeps the blanks it wrapped at), or to the segment's end. The lines of a
    // segment cover it, each character in one.
    std::pair<qint64, qint64> lineRange(LinePos pos);
    // The segments from line `top` down to `bottom`. The layouts stay valid until the next call.
    std::vector<Placed> place(LinePos top, qreal bottom);

    // Draws the framed abbreviations of `laid`, laid out at `origin`, over the stand-ins its
    // layout drew: in `ink` on `paper`, or, in the selection [selectionStart, selectionEnd)
    // (indexes in the layout's text), in `selectedInk` on `selectedPaper`.
    void drawSymbols(QPainter &painter, const Laid &laid, QPointF origin, int selectionStart,
                     int selectionEnd, const QColor &ink, const QBrush &paper,
                     const QColor &selectedInk, const QBrush &selectedPaper) const;

    // The position nearest to `point` among `placed`, in their coordinates (the caller may move
    // the y of each).
    qint64 positionAt(const std::vector<Placed> &placed, QPointF point) const;
    // Where the character at `position` is drawn among `placed`; empty when it is not there.
    QRectF characterRect(const std::vector<Placed> &placed, qint64 position) const;

    // Where the caret goes from `position`: by characters or words, forward or back; across
    // visual lines, keeping to `x` (set from `position` when empty); to the line's start or end;
    // and the word under it, as a range.
    qint64 nextPosition(qint64 position, bool words);
    qint64 previousPosition(qint64 position, bool words);
    qint64 verticalMove(qint64 position, int lines, std::optional<qreal> &x);
    qint64 lineStartOrEnd(qint64 position, bool end);
    std::pair<qint64, qint64> wordAt(qint64 position);

private:
    // Whether `paragraph` reads right to left: its first strong character is.
    bool paragraphRightToLeft(qint64 paragraph) const;

    const LogText &m_text;
    QFont m_font;
    QPaintDevice *m_device = nullptr;
    qreal m_blankWidth = 0;
    QFont m_labelFont;  // the letters of the framed abbreviations
    QFont m_pictureFont;  // the Control Pictures
    int m_symbolPixels = 0;  // the height of a symbol line's font
    struct Direction {
        qint64 paragraph = -1;
        bool rightToLeft = false;
    };
    mutable Direction m_direction;  // the last paragraph's, once decided
    QSize m_page;
    std::vector<std::unique_ptr<Laid>> m_layouts;
    quint64 m_stamp = 0;
    quint64 m_placeStamp = 0;
};

}  // namespace platform
