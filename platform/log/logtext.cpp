// SPDX-License-Identifier: MIT
#include "platform/log/logtext.h"

#include "platform/clock.h"
#include "platform/log/textunits.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform {
namespace {

constexpr qint64 kBreakWindow = LogText::kBreakWindow;
static_assert(LogText::kSegmentBytes > kBreakWindow + 4);

// The first CR or LF in [p, end), or end.
const char *findLineBreak(const char *p, const char *end)
{
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int hits
            = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (hits)
            return p + __builtin_ctz(unsigned(hits));
    }
#endif
    while (p < end && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

}  // namespace

QString textFromUtf8(QByteArrayView utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

// --- LogText ---

LogText::LogText() = default;
LogText::~LogText() = default;

bool LogText::atLineStart() const
{
    // The last paragraph starts at the end: the text is empty or ends in a line break. Storing
    // an entry asks this, and reads nothing of the store for it.
    return m_lastStart == m_size;
}

char LogText::at(qint64 offset) const
{
    const LogArea::Reading reading(m_area, offset, offset + 1);
    return data()[offset];
}

void LogText::copy(qint64 from, qint64 count, char *out) const
{
    const LogArea::Reading reading(m_area, from, from + count);
    std::memcpy(out, data() + from, size_t(count));
}

QByteArray LogText::bytes(qint64 from, qint64 to) const
{
    from = std::clamp<qint64>(from, 0, m_size);
    to = std::clamp<qint64>(to, from, m_size);
    QByteArray out(to - from, Qt::Uninitialized);
    copy(from, to - from, out.data());
    return out;
}

QByteArray LogText::toCrLf() const
{
    QByteArray out;
    out.reserve(m_size + m_breaks.size());
    const LogArea::Reading reading(m_area, 0, m_size);
    const char *p = data();
    const char *end = p + m_size;
    while (p < end) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *stop = lf ? lf : end;
        out.append(p, stop - p);
        if (!lf)
            break;
        out.append("\r\n", 2);
        p = lf + 1;
    }
    return out;
}

LogText::Room LogText::reserve(qint64 bytes, bool whole)
{
    // The most an entry adds: its bytes and one line break, and a line for each of them.
    const StoreFailure textError = m_area.reserve(m_size + bytes + 1, m_size, whole);
    const StoreFailure indexError = m_breaks.reserve(bytes + 1, whole);
    // An entry takes one, which most appends find there; a store kept from its file tries the
    // file again as it is asked.
    const StoreFailure timesError
        = m_times.room() < 1 || m_times.failure().error ? m_times.reserve(1) : StoreFailure {};
    qint64 room = std::min({bytes, m_area.capacity() - m_size - 1, m_breaks.room() - 1});
    if (m_times.room() < 1)
        room = -1;
    // The counts of UTF-16 units the chunks it reaches add, so that storing it allocates
    // nothing: without memory for them, it may reach no further than they have room for.
    const StoreFailure countError = room >= 0 ? reserveCounts(m_size + room + 1) : StoreFailure {};
    room = std::min(room, countedSize() - m_size - 1);
    StoreFailure why = m_area.failure();
    if (why.error == 0)
        why = m_breaks.failure();
    if (why.error == 0)
        why = m_times.failure();
    if (why.error == 0 && room < bytes)
        why = textError.error  ? textError
            : indexError.error ? indexError
            : timesError.error ? timesError
                               : countError;
    return {std::max<qint64>(room, -1), why.error, why.call};
}

StoreFailure LogText::reserveCounts(qint64 size)
{
    const auto reserve = [](auto &counts, qint64 entries) {
        if (qint64(counts.capacity()) >= entries)
            return true;
        // Twice as many as now, as push_back() would, or only those asked for.
        for (const qint64 n : {std::max(entries, 2 * qint64(counts.capacity())), entries}) {
            try {
                counts.reserve(size_t(n));
                return true;
            } catch (const std::bad_alloc &) {}
        }
        return false;
    };
    const bool chunks = reserve(m_chunkUnits, size / kChunkBytes + 1);
    const bool blocks = reserve(m_blockUnits, size / kBlockBytes + 1);
    return chunks && blocks ? StoreFailure {} : StoreFailure {ENOMEM, nullptr};
}

qint64 LogText::countedSize() const
{
    return std::min(qint64(m_chunkUnits.capacity()) * kChunkBytes,
                    qint64(m_blockUnits.capacity()) * kBlockBytes)
        - 1;
}

// What appendEntry(), appendPart() and endEntry() share, inline in each: they are the receive
// path's, a call for every entry.
inline void LogText::reserveEntry(qint64 bytes)
{
    if (const Room room = reserve(bytes, true); room.bytes < bytes)
        throw std::system_error(room.error ? room.error : ENOMEM, std::generic_category());
}

inline LogText::OpenEntry LogText::newEntry(Origin origin)
{
    const bool echo = origin == Origin::Echo;
    if (echo) {
        if (!m_echoes)
            m_echoes = std::make_unique<OffsetIndex>();
        const int error = m_echoes->reserve(2).error;
        if (m_echoes->room() < 2)
            throw std::system_error(error ? error : ENOMEM, std::generic_category());
    }
    return {atLineStart(), echo, false};
}

inline void LogText::startEntry(const OpenEntry &entry)
{
    if (!entry.lineStart)
        lineBreak();
    if (entry.echo) {
        // An echo right after another continues its run.
        if (m_echoes->size() > 0 && (*m_echoes)[m_echoes->size() - 1] == m_size)
            m_echoes->pop_back();
        else
            m_echoes->push_back(m_size);
    }
    m_times.push_back(m_size, currentMSecsSinceEpoch());
}

inline void LogText::writeLines(const char *p, const char *end)
{
    while (p < end) {
        const char *stop = findLineBreak(p, end);
        write(p, stop - p);
        if (stop == end)
            break;
        // A CR LF, a lone CR or a lone LF: one line break.
        p = stop + 1;
        if (*stop == '\r' && p < end && *p == '\n')
            ++p;
        lineBreak();
    }
}

inline void LogText::closeEntry(const OpenEntry &entry)
{
    if (entry.lineStart)
        lineBreak();
    if (entry.echo)
        m_echoes->push_back(m_size);
}

void LogText::appendEntry(QByteArrayView utf8, Origin origin)
{
    endEntry();
    reserveEntry(utf8.size());
    const OpenEntry entry = newEntry(origin);
    startEntry(entry);
    writeLines(utf8.data(), utf8.data() + utf8.size());
    closeEntry(entry);
    // The full steps of a large entry go to the file now, not at the next entry's room.
    m_area.reserve(m_size, m_size);
}

void LogText::appendPart(QByteArrayView utf8, Origin origin)
{
    reserveEntry(utf8.size());
    if (!m_open) {
        m_open = newEntry(origin);
        startEntry(*m_open);
    }
    const char *p = utf8.data();
    const char *end = p + utf8.size();
    if (m_open->afterCr && p < end && *p == '\n')
        ++p;  // the LF of a CR LF the last part ended in
    if (p < end)
        m_open->afterCr = end[-1] == '\r';
    writeLines(p, end);
    m_area.reserve(m_size, m_size);
}

void LogText::endEntry()
{
    if (!m_open)
        return;
    closeEntry(*m_open);
    m_open.reset();
    m_area.reserve(m_size, m_size);
}

bool LogText::isEcho(qint64 offset) const
{
    return m_echoes && m_echoes->countBelow(offset + 1) % 2 == 1;
}

std::pair<qint64, qint64> LogText::originRun(qint64 offset) const
{
    if (!m_echoes)
        return {0, m_size};
    const qint64 n = m_echoes->countBelow(offset + 1);
    return {n == 0 ? 0 : (*m_echoes)[n - 1], n < m_echoes->size() ? (*m_echoes)[n] : m_size};
}

void LogText::clear()
{
    m_open.reset();
    m_area.clear();
    m_size = 0;
    m_units = 0;
    m_lastStart = 0;
    m_breaks.clear();
    m_times.clear();
    m_long.clear();
    m_blockUnits = {0};
    m_chunkUnits = {0};
    m_longClusters = {};
    if (m_echoes)
        m_echoes->clear();
}

void LogText::lineBreak()
{
    paragraphEnded(m_breaks.size(), m_lastStart, m_size);
    m_breaks.push_back(m_size);
    write("\n", 1);
    m_lastStart = m_size;
}

// Copies bytes that hold no line break, into the room reserve() made, and counts their UTF-16
// units a chunk at a time.
void LogText::write(const char *bytes, qint64 count)
{
    std::memcpy(m_area.data() + m_size, bytes, size_t(count));
    while (count > 0) {
        const qint64 n = std::min(count, kChunkBytes - m_size % kChunkBytes);
        m_units += utf16Units(bytes, n);
        m_size += n;
        bytes += n;
        count -= n;
        if (m_size % kChunkBytes == 0)
            chunkStarted();
    }
}

void LogText::chunkStarted()
{
    if (m_size % kBlockBytes == 0)
        m_blockUnits.push_back(m_units);
    m_chunkUnits.push_back(quint32(m_units - m_blockUnits.back()));
}

qint64 LogText::unitsBefore(qint64 chunk) const
{
    return m_blockUnits[size_t(chunk / kChunksPerBlock)] + m_chunkUnits[size_t(chunk)];
}

void LogText::paragraphEnded(qint64 paragraph, qint64 start, qint64 end)
{
    const qint64 segments = segmentsOf(end - start);
    if (segments > 1)
        m_long.push_back({paragraph, firstSegmentOf(paragraph), segments});
}

qint64 LogText::segmentsOf(qint64 length)
{
    return length <= kSegmentBytes ? 1 : (length + kSegmentBytes - 1) / kSegmentBytes;
}

qint64 LogText::paragraphStart(qint64 paragraph) const
{
    return paragraph == 0 ? 0 : m_breaks[paragraph - 1] + 1;
}

qint64 LogText::paragraphEnd(qint64 paragraph) const
{
    return paragraph < m_breaks.size() ? m_breaks[paragraph] : m_size;
}

qint64 LogText::paragraphAt(qint64 offset) const
{
    return m_breaks.countBelow(offset);
}

qint64 LogText::firstSegmentOf(qint64 paragraph) const
{
    // The last long paragraph before this one.
    auto it = m_long.end();
    if (!m_long.empty() && m_long.back().paragraph >= paragraph) {
        it = std::partition_point(
            m_long.begin(), m_long.end(),
            [paragraph](const LongParagraph &l) { return l.paragraph < paragraph; });
    }
    if (it == m_long.begin())
        return paragraph;
    const LongParagraph &before = *(it - 1);
    return before.firstSegment + before.segments + (paragraph - before.paragraph - 1);
}

qint64 LogText::segmentCount() const
{
    const qint64 last = paragraphCount() - 1;
    return firstSegmentOf(last) + segmentsOf(m_size - paragraphStart(last));
}

namespace {

// Context read before a position to tell whether a cluster may end there (a run of regional
// indicators or an emoji sequence reaches back further, and is only ever cut a little wrong).
constexpr qint64 kClusterContext = 64;

// Text read for a cluster boundary: its bytes decoded, and the way back to byte offsets.
struct Window {
    qint64 from;
    QByteArray bytes;
    QString text;
    int index(qint64 offset) const { return int(utf16Units(bytes.constData(), offset - from)); }
    qint64 offset(int index) const
    {
        return from + utf8Offset(bytes.constData(), bytes.size(), index);
    }
};

}  // namespace

char32_t LogText::characterAt(qint64 offset) const
{
    const auto lead = static_cast<unsigned char>(at(offset));
    const int length = sequenceLength(lead);
    if (length == 1)
        return lead;
    // The text is valid UTF-8: the lead's bits, then six from each byte after it.
    char32_t c = lead & (0x7f >> length);
    for (int k = 1; k < length && offset + k < m_size; ++k)
        c = (c << 6) | (static_cast<unsigned char>(at(offset + k)) & 0x3f);
    return c;
}

bool LogText::plainlyClusterStart(qint64 position) const
{
    if (position <= 0 || position >= m_size)
        return false;
    qint64 before = position - 1;
    while (before > 0 && continuationByte(static_cast<unsigned char>(at(before))))
        --before;
    const char32_t c = characterAt(position);
    const char32_t p = characterAt(before);
    // Between two ASCII characters there is always a boundary (there is no CR here).
    if (c < 0x80 && p < 0x80)
        return true;
    // Otherwise where no rule of UAX #29 but the last (GB999) can join the two: the next
    // character is no mark, format character, jamo, regional indicator or emoji modifier, and
    // the one before is no format character (ZWJ, the Prepend ones among them) nor any other
    // Prepend. Anything else goes to the full rules.
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return false;
    default:
        break;
    }
    const auto in = [](char32_t x, char32_t from, char32_t to) { return x >= from && x <= to; };
    if (in(c, 0x1100, 0x11ff) || in(c, 0xa960, 0xa97f) || in(c, 0xac00, 0xd7ff)
        || in(c, 0x1f1e6, 0x1f1ff) || in(c, 0x1f3fb, 0x1f3ff) || c == 0x0e33 || c == 0x0eb3
        || c == 0xff9e || c == 0xff9f)
        return false;
    if (QChar::category(p) == QChar::Other_Format || p == 0x0d4e || in(p, 0x111c2, 0x111c3)
        || p == 0x1193f || p == 0x11941 || p == 0x11a3a || in(p, 0x11a84, 0x11a89) || p == 0x11d46)
        return false;
    return true;
}

qint64 LogText::clusterBoundaryBefore(qint64 position, qint64 from) const
{
    while (position > from && continuationByte(static_cast<unsigned char>(at(position))))
        --position;
    if (plainlyClusterStart(position))
        return position;
    qint64 start = std::max<qint64>(0, from - kClusterContext);
    while (start > 0 && continuationByte(static_cast<unsigned char>(at(start))))
        --start;
    qint64 end = std::min(m_size, position + 8);
    while (end < m_size && continuationByte(static_cast<unsigned char>(at(end))))
        ++end;
    Window w {start, bytes(start, end), {}};
    w.text = textFromUtf8(w.bytes);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, w.text);
    finder.setPosition(w.index(position));
    if (!finder.isAtBoundary() && finder.toPreviousBoundary() < 0)
        return -1;
    const qint64 found = w.offset(int(finder.position()));
    return found >= from ? found : -1;
}

qint64 LogText::clusterBoundaryAfter(qint64 position, qint64 to, bool toIsEnd) const
{
    qint64 start = std::max<qint64>(0, position - kClusterContext);
    while (start > 0 && continuationByte(static_cast<unsigned char>(at(start))))
        --start;
    // Read a little, then more: most clusters are short.
    for (qint64 look = 1024;; look *= 4) {
        const bool toTheEnd = position + look >= to;
        qint64 end = toTheEnd ? to : position + look;
        while (end < to && continuationByte(static_cast<unsigned char>(at(end))))
            ++end;
        Window w {start, bytes(start, end), {}};
        w.text = textFromUtf8(w.bytes);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, w.text);
        finder.setPosition(w.index(position));
        const qsizetype next = finder.toNextBoundary();
        // The window's end is a boundary to the finder, but only the paragraph's is one.
        if (next >= 0 && (next < w.text.size() || (toTheEnd && toIsEnd)))
            return w.offset(int(next));
        if (toTheEnd)
            return -1;
    }
}

qint64 LogText::nearBoundary(qint64 nominal) const
{
    // After the last blank before it, unless a combining mark follows the blank.
    char window[kBreakWindow];
    copy(nominal - kBreakWindow, kBreakWindow, window);
    for (qint64 i = kBreakWindow - 1; i >= 0; --i) {
        if (window[i] != ' ' && window[i] != '\t')
            continue;
        const qint64 after = nominal - kBreakWindow + i + 1;
        if (clusterBoundaryBefore(after, after) == after)
            return after;
    }
    // Else where a cluster ends before it.
    return clusterBoundaryBefore(nominal, nominal - kBreakWindow + 1);
}

qint64 LogText::segmentBoundary(qint64 start, qint64 end, qint64 k) const
{
    const qint64 nominal = start + k * kSegmentBytes;
    if (const qint64 near = nearBoundary(nominal); near >= 0)
        return near;
    // A cluster runs across the nominal end, and far back: the segment takes the whole of it,
    // and what follows it up to where the next segment would end. Every boundary the cluster
    // covers is that one place, so the segments between are empty.
    FoundBoundary &found = m_longClusters[size_t(nominal / kSegmentBytes) % m_longClusters.size()];
    if (found.nominal == nominal)
        return found.boundary;
    const qint64 to = std::min(end, nominal + kLongestCluster);
    const qint64 clusterEnd = clusterBoundaryAfter(nominal, to, to == end);
    qint64 boundary = nominal;
    if (clusterEnd < 0) {
        // Too long to keep whole: cut between two of its characters.
        while (continuationByte(static_cast<unsigned char>(at(boundary))))
            --boundary;
    } else {
        const qint64 next
            = start + (clusterEnd - start + kSegmentBytes - 1) / kSegmentBytes * kSegmentBytes;
        const qint64 near = next < end ? nearBoundary(next) : -1;
        boundary = next >= end ? end : near >= 0 ? near : clusterEnd;
    }
    // Kept once its paragraph is finished; one still open may yet finish the cluster.
    if (end < m_size)
        found = {nominal, boundary};
    return boundary;
}

LogText::Segment LogText::segmentOf(qint64 paragraph, qint64 k, qint64 count) const
{
    const qint64 start = paragraphStart(paragraph);
    const qint64 end = paragraphEnd(paragraph);
    return {paragraph, k == 0 ? start : segmentBoundary(start, end, k),
            k + 1 >= count ? end : segmentBoundary(start, end, k + 1)};
}

LogText::Segment LogText::segment(qint64 index) const
{
    const auto it
        = std::partition_point(m_long.begin(), m_long.end(),
                               [index](const LongParagraph &l) { return l.firstSegment <= index; });
    qint64 paragraph = index;
    if (it != m_long.begin()) {
        const LongParagraph &l = *(it - 1);
        if (index < l.firstSegment + l.segments)
            return segmentOf(l.paragraph, index - l.firstSegment, l.segments);
        paragraph = l.paragraph + 1 + (index - l.firstSegment - l.segments);
    }
    const qint64 last = paragraphCount() - 1;
    if (paragraph < last)
        return segmentOf(paragraph, 0, 1);
    // The last paragraph is still open and may be long.
    const qint64 count = segmentsOf(m_size - paragraphStart(last));
    const qint64 k = std::clamp<qint64>(index - firstSegmentOf(last), 0, count - 1);
    return segmentOf(last, k, count);
}

qint64 LogText::segmentAt(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, m_size);
    const qint64 paragraph = paragraphAt(offset);
    const qint64 start = paragraphStart(paragraph);
    const qint64 end = paragraphEnd(paragraph);
    const qint64 count = segmentsOf(end - start);
    const qint64 first = firstSegmentOf(paragraph);
    if (count == 1)
        return first;
    // A boundary lies before its nominal place by less than a segment, or after it by at most
    // the longest cluster: the segment is the last that starts at or before `offset` and is
    // not empty.
    qint64 k = std::min(count - 1, (offset - start) / kSegmentBytes + 1);
    qint64 boundary = k == 0 ? start : segmentBoundary(start, end, k);
    while (k > 0 && boundary > offset) {
        --k;
        boundary = k == 0 ? start : segmentBoundary(start, end, k);
    }
    // At the paragraph's end, where only empty segments start, the last that is not empty.
    while (k > 0 && boundary == end && offset == end) {
        --k;
        boundary = k == 0 ? start : segmentBoundary(start, end, k);
    }
    return first + k;
}

qint64 LogText::utf16Offset(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, m_size);
    if (offset == m_size)
        return m_units;
    const qint64 chunk = offset / kChunkBytes;
    const qint64 start = chunk * kChunkBytes;
    const LogArea::Reading reading(m_area, start, offset);
    return unitsBefore(chunk) + utf16Units(data() + start, offset - start);
}

qint64 LogText::byteOffset(qint64 units) const
{
    if (units <= 0)
        return 0;
    // The chunk holding the character's first byte: its block, then the chunk in it.
    const auto block = std::upper_bound(m_blockUnits.begin(), m_blockUnits.end(), units) - 1;
    const qint64 blockIndex = block - m_blockUnits.begin();
    const auto first = m_chunkUnits.begin() + blockIndex * kChunksPerBlock;
    const auto last = m_chunkUnits.begin()
        + std::min<qint64>(qint64(m_chunkUnits.size()), (blockIndex + 1) * kChunksPerBlock);
    const qint64 chunk
        = (std::upper_bound(first, last, quint64(units - *block),
                            [](quint64 value, quint32 element) { return value < element; })
           - m_chunkUnits.begin())
        - 1;
    const qint64 chunkStart = chunk * kChunkBytes;
    if (chunkStart >= m_size)
        return m_size;
    const qint64 chunkEnd = std::min(m_size, chunkStart + kChunkBytes);
    const LogArea::Reading reading(m_area, chunkStart, chunkEnd);
    const char *bytes = data() + chunkStart;
    const qint64 count = chunkEnd - chunkStart;
    qint64 skip = 0;
    while (skip < count && continuationByte(static_cast<unsigned char>(bytes[skip])))
        ++skip;  // the end of a character counted in the chunk before
    return chunkStart + skip + utf8Offset(bytes + skip, count - skip, units - unitsBefore(chunk));
}

}  // namespace platform
