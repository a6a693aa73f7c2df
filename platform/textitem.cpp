// SPDX-License-Identifier: MIT
#include "platform/textitem.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace platform {
namespace {

// Finds the item of a text around an offset, or its neighbour, as a half-open range of UTF-16
// units. textItem() checks the offset and picks the search: Items walks Qt's boundary finder for
// characters, words and sentences, while lineAt() looks for line feeds. Both feed beside(), which
// returns the item found or asks for a neighbour where there is room for one. No result leaves the
// caller's range at -1.
struct Span {
    int start;
    int end;
};

// Boundary search over one piece of text. Only the boundaries that start or end an item count
// for words and sentences (the finder also stops between two blanks, for one).
class Items {
public:
    Items(QTextBoundaryFinder::BoundaryType type, const QString &text)
        : m_type(type)
        , m_finder(type, text)
        , m_length(int(text.size()))
    {}

    int length() const { return m_length; }

    // The item boundary at or before `position`; 0 at the latest.
    int atOrBefore(int position)
    {
        // The position may fall inside an item or on a boundary that does not count, so it walks
        // back to one that does.
        m_finder.setPosition(position);
        while (m_finder.position() > 0 && !itemBoundary()) {
            if (m_finder.toPreviousBoundary() < 0)
                return 0;
        }
        return std::max<int>(0, int(m_finder.position()));
    }

    // The first item boundary after `position`; the text's length at the latest.
    int after(int position)
    {
        m_finder.setPosition(position);
        for (;;) {
            const qsizetype next = m_finder.toNextBoundary();
            // The text's end closes the last item whether or not the finder marks an item there.
            if (next < 0 || next >= m_length)
                return m_length;
            if (itemBoundary())
                return int(next);
        }
    }

    // The item holding `offset` (0 <= offset <= length).
    Span at(int offset)
    {
        // No item starts at the end of the text, so a word or sentence is looked up from the last
        // unit: in "hello", offset 5 is treated as 4 and gives 0 to 5.
        if (offset == m_length) {
            if (m_length == 0 || m_type == QTextBoundaryFinder::Grapheme)
                return {m_length, m_length};
            offset = m_length - 1;
        }
        // The blanks between words form an item too: in "ab  cd", offset 3 gives 2 to 4.
        const int start = atOrBefore(offset);
        return {start, after(start)};
    }

private:
    bool itemBoundary() const
    {
        // setPosition() can land between boundaries, where there is no reason to ask for.
        if (!m_finder.isAtBoundary())
            return false;
        return m_type == QTextBoundaryFinder::Grapheme
            || (m_finder.boundaryReasons()
                & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem));
    }

    QTextBoundaryFinder::BoundaryType m_type;
    QTextBoundaryFinder m_finder;
    int m_length;
};

// `at`, or the item before or after it in a text of `length`: `before()` and `after()` find
// those, and are asked only where there is one.
template <class Before, class After>
std::optional<Span> beside(Span at, int length, TextItem which, Before before, After after)
{
    switch (which) {
    case TextItem::At:
        return at;
    case TextItem::Before:
        if (at.start == 0)
            return std::nullopt;
        return before();
    case TextItem::After:
        // Also stops the empty character at the end of the text from having a successor.
        if (at.end >= length)
            return std::nullopt;
        return after();
    }
    return std::nullopt;
}

// Neighbours share an edge with the item: the one before ends at its start, and searching from one
// unit earlier keeps the search from finding that same start again.
std::optional<Span> item(Items &items, int offset, TextItem which)
{
    const Span at = items.at(offset);
    const auto before = [&] { return Span {items.atOrBefore(at.start - 1), at.start}; };
    const auto after = [&] { return Span {at.end, items.after(at.end)}; };
    return beside(at, items.length(), which, before, after);
}

Span lineAt(const QString &text, int offset)
{
    // Searching from offset - 1 keeps a line feed in the line it ends: in "ab\ncd", offset 2 gives
    // 0 to 3 and offset 3 gives 3 to 5. Offset 0 is set apart because lastIndexOf() reads -1 as
    // the last position.
    const int start = offset > 0 ? int(text.lastIndexOf(u'\n', offset - 1)) + 1 : 0;
    const qsizetype feed = text.indexOf(u'\n', offset);
    return {start, feed < 0 ? int(text.size()) : int(feed) + 1};
}

std::optional<Span> line(const QString &text, int offset, TextItem which)
{
    const Span at = lineAt(text, offset);
    // The unit before a line's start is the feed that ends the previous line, so it belongs to
    // that line.
    const auto before = [&] { return lineAt(text, at.start - 1); };
    const auto after = [&] { return lineAt(text, at.end); };
    return beside(at, int(text.size()), which, before, after);
}

}  // namespace

int resolveTextOffset(int offset, int count, int caret)
{
    if (offset == -1)
        return count;
    if (offset == -2)
        return caret;
    // Other negative values pass through, and textItem() turns them down.
    return offset;
}

QString textItem(const QString &text, int offset, QAccessible::TextBoundaryType boundary,
                 TextItem which, int *start, int *end)
{
    *start = *end = -1;
    // An offset equal to the size is allowed: it is the caret's place after the last character.
    if (offset < 0 || offset > text.size())
        return {};
    std::optional<Span> span;
    switch (boundary) {
    case QAccessible::CharBoundary:
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary: {
        const auto type = boundary == QAccessible::CharBoundary ? QTextBoundaryFinder::Grapheme
            : boundary == QAccessible::WordBoundary             ? QTextBoundaryFinder::Word
                                                                : QTextBoundaryFinder::Sentence;
        Items items(type, text);
        span = item(items, offset, which);
        break;
    }
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
        span = line(text, offset, which);
        break;
    case QAccessible::NoBoundary:
        // Without boundaries the whole text is one item, with nothing before or after it.
        if (which == TextItem::At)
            span = Span {0, int(text.size())};
        break;
    }
    if (!span)
        return {};
    *start = span->start;
    *end = span->end;
    return text.mid(span->start, span->end - span->start);
}

}  // namespace platform
