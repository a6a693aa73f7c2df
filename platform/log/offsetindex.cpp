// SPDX-License-Identifier: MIT
#include "platform/log/offsetindex.h"

#include <algorithm>

namespace platform {

qint64 OffsetIndex::operator[](qint64 i) const
{
    const Chunk &chunk = m_chunks[size_t(i / kChunk)];
    const quint32 delta = chunk.deltas[size_t(i % kChunk)];
    if (delta == kOverflow)
        return m_far.at(i);
    return chunk.base + delta;
}

void OffsetIndex::push_back(qint64 offset)
{
    if (m_size % kChunk == 0)
        m_chunks.push_back({offset, std::make_unique_for_overwrite<quint32[]>(size_t(kChunk))});
    Chunk &chunk = m_chunks.back();
    const qint64 delta = offset - chunk.base;
    if (delta >= qint64(kOverflow)) {
        chunk.deltas[size_t(m_size % kChunk)] = kOverflow;
        m_far.emplace(m_size, offset);
    } else {
        chunk.deltas[size_t(m_size % kChunk)] = quint32(delta);
    }
    ++m_size;
}

void OffsetIndex::clear()
{
    m_chunks.clear();
    m_far.clear();
    m_size = 0;
}

qint64 OffsetIndex::countBelow(qint64 value) const
{
    // The chunk: the last one whose first offset is below `value`.
    const auto chunk = std::partition_point(m_chunks.begin(), m_chunks.end(),
                                            [value](const Chunk &c) { return c.base < value; });
    if (chunk == m_chunks.begin())
        return 0;
    qint64 low = qint64(chunk - m_chunks.begin() - 1) * kChunk;
    qint64 high = std::min(m_size, low + kChunk);
    while (low < high) {
        const qint64 mid = low + (high - low) / 2;
        if ((*this)[mid] < value)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

}  // namespace platform
