// SPDX-License-Identifier: MIT
#include "platform/log/logsearch.h"

#include "platform/log/logtext.h"
#include "platform/log/textunits.h"

#include <QChar>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform {
namespace {

// One character folds to one character: "ß" stays itself and does not become "ss". Needle and text
// can therefore be compared character by character.
char32_t fold(char32_t c)
{
    return QChar::toCaseFolded(c);
}

// Every character whose simple case folding differs from itself, by its folding: with the
// folding itself, a folding's whole class of characters that match each other. Made once, by
// the first search that ignores case, in about a millisecond (the whole code space would take
// ten, a pause the loop's timers would feel).
const std::vector<std::pair<char32_t, char32_t>> &foldedFrom()
{
    static const auto table = [] {
        std::vector<std::pair<char32_t, char32_t>> t;
        for (char32_t c = 0; c <= SearchNeedle::kLastCased; ++c) {
            // Surrogates are halves of UTF-16 pairs, not characters.
            if (c >= 0xd800 && c <= 0xdfff)
                continue;
            const char32_t f = fold(c);
            if (f != c)
                t.emplace_back(f, c);
        }
        // The folding comes first in each pair, so sorting puts a folding's characters side by
        // side, as the binary search in foldClass() needs.
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

// The characters whose folding is `folded`.
std::vector<char32_t> foldClass(char32_t folded)
{
    std::vector<char32_t> members {folded};
    const auto &table = foldedFrom();
    // No character is below 0, so this lands on the folding's first pair. For 'k' the pairs give
    // 'K' and the Kelvin sign U+212A, which join 'k' itself.
    auto it
        = std::lower_bound(table.begin(), table.end(), std::pair<char32_t, char32_t>(folded, 0));
    for (; it != table.end() && it->first == folded; ++it)
        members.push_back(it->second);
    return members;
}

int utf8Length(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// The first byte of the character's UTF-8: U+00E9 gives 0xc0 | 3, which is 0xc3.
char leadByte(char32_t c)
{
    if (c < 0x80)
        return char(c);
    if (c < 0x800)
        return char(0xc0 | (c >> 6));
    if (c < 0x10000)
        return char(0xe0 | (c >> 12));
    return char(0xf0 | (c >> 18));
}

// Each byte in a set costs positionsWith() one more comparison per block, so a byte that upper and
// lower case share is kept once.
void addOnce(QByteArray &set, char byte)
{
    if (!set.contains(byte))
        set += byte;
}

// The character at `p`, which starts one of `length` bytes.
char32_t decode(const unsigned char *p, int length)
{
    // All `length` bytes must lie inside the data; matchAt() checks that first. The bytes c3 a9
    // give 3 << 6 | 0x29, which is U+00E9.
    switch (length) {
    case 1:
        return p[0];
    case 2:
        return char32_t(p[0] & 0x1f) << 6 | (p[1] & 0x3f);
    case 3:
        return char32_t(p[0] & 0x0f) << 12 | char32_t(p[1] & 0x3f) << 6 | (p[2] & 0x3f);
    default:
        return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3f) << 12
            | char32_t(p[2] & 0x3f) << 6 | (p[3] & 0x3f);
    }
}

const std::array<unsigned char, 128> &asciiFolding()
{
    static const auto table = [] {
        std::array<unsigned char, 128> t {};
        for (int c = 0; c < 128; ++c)
            t[size_t(c)] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
        return t;
    }();
    return table;
}

// The positions in [at, at + 16) whose byte at `offset` further on is one of `set`, as bits.
#ifdef __SSE2__
unsigned positionsWith(const char *at, qint64 offset, const QByteArray &set)
{
    // The load takes 16 bytes at any alignment, so at + offset + 16 must not pass the end of the
    // data.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + offset));
    __m128i hits = _mm_setzero_si128();
    for (char byte : set)
        hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(byte)));
    return unsigned(_mm_movemask_epi8(hits));
}
#endif

}  // namespace

// --- SearchNeedle ---

SearchNeedle::SearchNeedle(QStringView needle, bool matchCase)
    : m_matchCase(matchCase)
{
    const QList<uint> ucs4 = needle.toUcs4();
    for (qsizetype i = 0; i < ucs4.size(); ++i) {
        char32_t c = ucs4[i];
        // The log stores each line break as one LF, so CR LF and a lone CR in the needle both
        // become LF.
        if (c == '\r') {
            if (i + 1 < ucs4.size() && ucs4[i + 1] == '\n')
                ++i;
            c = '\n';
        }
        m_points.push_back(matchCase ? c : fold(c));
    }
    if (m_points.empty())
        return;
    // With case matched, a match is exactly the needle's bytes, so its length is known and its
    // last byte can serve as the second filter.
    if (matchCase) {
        m_bytes = QString::fromUcs4(m_points.data(), qsizetype(m_points.size())).toUtf8();
        m_shortest = m_bytes.size();
        m_first = m_bytes.left(1);
        if (m_bytes.size() > 1)
            m_second = m_bytes.right(1);  // the last byte, checked at its place
        return;
    }
    // The second character's lead byte is at offset 1 only if every form of the first character
    // takes one byte. 'a' and 'A' do; 'k' does not, as the Kelvin sign takes three, and then there
    // is no second filter.
    bool firstIsOneByte = true;
    for (size_t i = 0; i < m_points.size(); ++i) {
        const std::vector<char32_t> members = foldClass(m_points[i]);
        int shortest = 4;
        for (char32_t m : members) {
            shortest = std::min(shortest, utf8Length(m));
            if (i == 0) {
                addOnce(m_first, leadByte(m));
                firstIsOneByte = firstIsOneByte && utf8Length(m) == 1;
            } else if (i == 1 && firstIsOneByte) {
                addOnce(m_second, leadByte(m));
            }
        }
        // The sum is the fewest bytes a match can take, which find() uses to leave out starts too
        // near the end.
        m_shortest += shortest;
    }
}

// Returns the offset just past the match, or -1. Ignoring case, the match may be longer or shorter
// than the needle's own UTF-8, so callers must take the end from here.
qint64 SearchNeedle::matchAt(const char *data, qint64 size, qint64 at) const
{
    if (m_matchCase) {
        const qint64 end = at + m_bytes.size();
        if (end > size || std::memcmp(data + at, m_bytes.constData(), size_t(m_bytes.size())) != 0)
            return -1;
        return end;
    }
    const auto &ascii = asciiFolding();
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    qint64 q = at;
    for (char32_t wanted : m_points) {
        if (q >= size)
            return -1;
        const unsigned char lead = p[q];
        if (lead < 0x80) {
            if (ascii[lead] != wanted)
                return -1;
            ++q;
            continue;
        }
        const int length = sequenceLength(lead);
        // The length is checked before decoding, so a character cut off by the end of the data is
        // not read.
        if (q + length > size || fold(decode(p + q, length)) != wanted)
            return -1;
        q += length;
    }
    return q;
}

// `from` and `to` bound where a match starts, not where it ends. Forward gives the lowest such
// start, backward the highest.
std::optional<SearchNeedle::Match> SearchNeedle::find(const char *data, qint64 size, qint64 from,
                                                      qint64 to, bool backward) const
{
    if (m_points.empty())
        return std::nullopt;
    // The last start that leaves room for the shortest match: with 10 bytes and a shortest match
    // of 3, starts stay below 8.
    to = std::min(to, size - m_shortest + 1);
    from = std::max<qint64>(from, 0);
    if (from >= to)
        return std::nullopt;
    // The second filter: for matchCase the needle's last byte, else the second character's
    // first byte.
    const qint64 secondAt = m_matchCase ? m_bytes.size() - 1 : 1;
    const qint64 reach = m_second.isEmpty() ? 0 : secondAt;
    const auto candidate = [&](qint64 at) {
        return m_first.contains(data[at])
            && (m_second.isEmpty()
                || (at + secondAt < size && m_second.contains(data[at + secondAt])));
    };
    // The filters only pick out places worth trying; matchAt() decides.
    const auto tryAt = [&](qint64 at) -> std::optional<Match> {
        const qint64 end = matchAt(data, size, at);
        if (end < 0)
            return std::nullopt;
        return Match {at, end};
    };
    // Sixteen positions at a time, up to where the loads would run past the data.
    const qint64 vectorTop = std::max(from, std::min(to, size - reach));
#ifdef __SSE2__
    const auto positions = [&](qint64 base) {
        unsigned bits = positionsWith(data + base, 0, m_first);
        if (bits && !m_second.isEmpty())
            bits &= positionsWith(data + base, secondAt, m_second);
        return bits;
    };
#endif
    if (!backward) {
        qint64 at = from;
#ifdef __SSE2__
        // With 100 bytes and a five-byte needle matched by case, starts stay below 96. The block
        // at 80 loads its second bytes from 84 to 99, just inside the data.
        for (; at + 16 <= vectorTop; at += 16) {
            // Lowest bit first, each cleared in turn, so the earliest match wins.
            for (unsigned bits = positions(at); bits; bits &= bits - 1) {
                if (auto m = tryAt(at + __builtin_ctz(bits)))
                    return m;
            }
        }
#endif
        for (; at < to; ++at) {
            if (candidate(at)) {
                if (auto m = tryAt(at))
                    return m;
            }
        }
        return std::nullopt;
    }
    qint64 at = to;
    // Here `at` is one past the next start to try. Starts too near the end for a whole block go
    // singly.
    for (; at > vectorTop; --at) {
        if (candidate(at - 1)) {
            if (auto m = tryAt(at - 1))
                return m;
        }
    }
#ifdef __SSE2__
    for (; at - 16 >= from; at -= 16) {
        const qint64 base = at - 16;
        for (unsigned bits = positions(base); bits;) {
            // Highest bit first, for the latest match: bits 0x12 try position 4, then 1. The loop
            // ends at zero, for which __builtin_clz is undefined.
            const int bit = 31 - __builtin_clz(bits);
            if (auto m = tryAt(base + bit))
                return m;
            bits &= ~(1u << bit);
        }
    }
#endif
    for (; at > from; --at) {
        if (candidate(at - 1)) {
            if (auto m = tryAt(at - 1))
                return m;
        }
    }
    return std::nullopt;
}

// --- LogSearch ---

namespace {
// Match starts searched at a time between looks at the clock.
constexpr qint64 kPiece = qint64(64) << 10;
}  // namespace

// Only sets the search up; run() does the work. The text is kept by pointer and must outlive the
// search.
void LogSearch::start(const LogText &text, const SearchNeedle &needle, qint64 from, bool backward)
{
    m_text = &text;
    m_needle = needle;
    // Text that arrives later is not searched.
    m_size = text.size();
    m_from = std::clamp<qint64>(from, 0, m_size);
    m_backward = backward;
    m_pass = 0;
    // The first pass goes from the start point to the log's end, or its beginning when backward.
    // With 100 bytes and `from` 30, backward takes starts below 30, then 30 to 99.
    m_low = backward ? 0 : m_from;
    m_high = backward ? m_from : m_size;
    m_searched = 0;
    m_wrapped = false;
    m_match.reset();
    m_running = !needle.isEmpty();
}

// True means the search is over, with or without a match; false means call again. A running search
// does at least one piece per call, even with `ms` 0.
bool LogSearch::run(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (m_running) {
        if (searchPiece())
            return true;
        if (clock.elapsed() >= ms)
            return false;
    }
    return true;
}

bool LogSearch::searchPiece()
{
    // A log cleared since the search began has no text left to search.
    if (m_text->size() < m_size) {
        m_running = false;
        return true;
    }
    // This pass has no starts left: the second one ends the search without a match, the first one
    // wraps round to the other side of m_from.
    if (m_low >= m_high) {
        if (m_pass == 1) {
            m_running = false;
            return true;
        }
        m_pass = 1;
        m_low = m_backward ? m_from : 0;
        m_high = m_backward ? m_size : m_from;
        return false;
    }
    const qint64 low = m_backward ? std::max(m_low, m_high - kPiece) : m_low;
    const qint64 high = m_backward ? m_high : std::min(m_high, m_low + kPiece);
    {
        // A match that starts in the piece may end anywhere after it.
        const LogArea::Reading reading = m_text->reading(low, m_size);
        // Given the whole size, not the piece's end, so a match across two pieces is not missed.
        m_match = m_needle.find(m_text->data(), m_size, low, high, m_backward);
    }
    m_searched += high - low;
    (m_backward ? m_high : m_low) = m_backward ? low : high;
    if (!m_match)
        return false;
    m_wrapped = m_pass == 1;
    m_running = false;
    return true;
}

double LogSearch::progress() const
{
    // An empty log counts as fully searched, which also avoids dividing by zero.
    return m_size > 0 ? std::min(1.0, double(m_searched) / double(m_size)) : 1.0;
}

}  // namespace platform
