// SPDX-License-Identifier: MIT
#include "platform/log/offsetindex.h"

#include <algorithm>
#include <system_error>

namespace platform {

qint64 OffsetIndex::operator[](qint64 i) const
{
    const quint32 delta = deltas()[i];
    // The marker is no distance: the offset itself is in m_far under the same index.
    if (delta == kOverflow)
        return m_far.at(i);
    return m_bases[size_t(i / kChunk)] + delta;
}

StoreFailure OffsetIndex::reserve(qint64 more, bool whole)
{
    constexpr qint64 width = sizeof(quint32);
    return m_deltas.reserve((m_size + more) * width, m_size * width, whole);
}

void OffsetIndex::push_back(qint64 offset)
{
    // Room is checked before anything changes, so a throw here leaves the index as it was.
    if ((m_size + 1) * qint64(sizeof(quint32)) > m_deltas.capacity()) {
        if (const StoreFailure why = reserve(1); why.error)
            throw std::system_error(why.error, std::generic_category());
    }
    // Every 4096th offset opens a run and becomes its base, with delta 0. This comes before the
    // subtraction, which must use the new base.
    if (m_size % kChunk == 0)
        m_bases.push_back(offset);
    const qint64 delta = offset - m_bases.back();
    // A delta equal to kOverflow goes to m_far too, since that value is the marker.
    if (delta >= qint64(kOverflow)) {
        deltas()[m_size] = kOverflow;
        m_far.emplace(m_size, offset);
    } else {
        deltas()[m_size] = quint32(delta);
    }
    ++m_size;
}

// The index must not be empty. Going from 4097 offsets to 4096 removes the only one in the second
// run, so its base goes as well.
void OffsetIndex::pop_back()
{
    --m_size;
    if (deltas()[m_size] == kOverflow)
        m_far.erase(m_size);
    if (m_size % kChunk == 0)
        m_bases.pop_back();
}

void OffsetIndex::clear()
{
    m_deltas.clear();
    m_bases.clear();
    m_far.clear();
    m_size = 0;
}

qint64 OffsetIndex::countBelow(qint64 value) const
{
    // The run: the last one whose first offset is below `value`.
    const auto run = std::partition_point(m_bases.begin(), m_bases.end(),
                                          [value](qint64 base) { return base < value; });
    if (run == m_bases.begin())
        return 0;
    // Only this run can hold the answer: later runs start at `value` or above. With 5000 offsets
    // and the second run chosen, the search covers indexes 4096 to 5000.
    qint64 low = qint64(run - m_bases.begin() - 1) * kChunk;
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
