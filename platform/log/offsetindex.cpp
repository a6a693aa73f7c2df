// SPDX-License-Identifier: MIT
#include "platform/log/offsetindex.h"

#include <algorithm>
#include <system_error>

namespace platform {

namespace {
// Keeps each offset as a 32-bit distance from the first offset of its run, and adds the two again
// to read it. A distance too large for its slot leaves a marker there and puts the full offset in
// a map by index. Adding and removing at the end keep slots, bases and map in step, as
// countBelow() needs.
constexpr qint64 kWidth = sizeof(quint32);
}  // namespace

qint64 OffsetIndex::operator[](qint64 i) const
{
    const LogArea::Reading reading(m_deltas, i * kWidth, (i + 1) * kWidth);
    return at(i);
}

qint64 OffsetIndex::at(qint64 i) const
{
    const quint32 delta = deltas()[i];
    if (delta == kOverflow)
        return m_far.at(i);
    return m_bases[size_t(i / kChunk)] + delta;
}

StoreFailure OffsetIndex::reserve(qint64 more, bool whole)
{
    // The last offset may yet be taken back and another put in its place (pop_back()): it goes
    // to the file only once another follows it.
    const qint64 fixed = std::max<qint64>(0, m_size - 1);
    return m_deltas.reserve((m_size + more) * kWidth, fixed * kWidth, whole);
}

void OffsetIndex::push_back(qint64 offset)
{
    if ((m_size + 1) * kWidth > m_deltas.capacity()) {
        if (const StoreFailure why = reserve(1); why.error)
            throw std::system_error(why.error, std::generic_category());
    }
    // The base goes in before the delta is taken, so a run's first delta is 0; index 4096 opens
    // the second run.
    if (m_size % kChunk == 0)
        m_bases.push_back(offset);
    const qint64 delta = offset - m_bases.back();
    // A delta equal to kOverflow goes to the map too, as at() takes that value for the marker.
    if (delta >= qint64(kOverflow)) {
        deltas()[m_size] = kOverflow;
        m_far.emplace(m_size, offset);
    } else {
        deltas()[m_size] = quint32(delta);
    }
    ++m_size;
}

void OffsetIndex::pop_back()
{
    --m_size;
    bool far = false;
    {
        const LogArea::Reading reading(m_deltas, m_size * kWidth, (m_size + 1) * kWidth);
        far = deltas()[m_size] == kOverflow;
    }
    if (far)
        m_far.erase(m_size);
    // Going from 4097 offsets to 4096 empties the second run, so its base goes too.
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
    qint64 low = qint64(run - m_bases.begin() - 1) * kChunk;
    qint64 high = std::min(m_size, low + kChunk);
    const LogArea::Reading reading(m_deltas, low * kWidth, high * kWidth);
    while (low < high) {
        const qint64 mid = low + (high - low) / 2;
        if (at(mid) < value)
            low = mid + 1;
        else
            high = mid;
    }
    // With the whole run below `value` this is the run's end, still the right count: the next
    // run's base is not below `value`.
    return low;
}

}  // namespace platform
