// SPDX-License-Identifier: MIT
#include "platform/log/entrytimes.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace platform {

// Splits each entry between a run's head and a small item, and adds the two together on reading.
// push_back() puts an entry in the last run, or opens a new one when it does not fit; lookups
// binary-search the heads first, then go to the items. A head is published through m_runs before
// its first item is published through m_size, so a reader that took its index from size() finds
// the entry's run.
EntryTimes::Entry EntryTimes::operator[](qint64 i) const
{
    const Head &head = heads()[runOf(i)];
    const Item item = items()[i];
    return {head.start + item.start, head.msecs + item.msecs};
}

qint64 EntryTimes::runOf(qint64 entry) const
{
    const Head *begin = heads();
    const Head *end = begin + m_runs.load(std::memory_order_acquire);
    const Head *run
        = std::partition_point(begin, end, [entry](const Head &h) { return h.first <= entry; });
    // The search stops at the first run past the entry, so the one before holds it: with runs
    // starting at 0, 4096 and 5000, entry 4500 gives 1.
    return run - begin - 1;
}

qint64 EntryTimes::runEnd(qint64 run, qint64 size) const
{
    return run + 1 < m_runs.load(std::memory_order_acquire) ? heads()[run + 1].first : size;
}

StoreFailure EntryTimes::reserve(qint64 more)
{
    const qint64 size = m_size.load(std::memory_order_relaxed);
    const qint64 runs = m_runs.load(std::memory_order_relaxed);
    const StoreFailure itemError
        = m_items.reserve((size + more) * qint64(sizeof(Item)), size * qint64(sizeof(Item)));
    // Each entry may start a run.
    const StoreFailure headError
        = m_heads.reserve((runs + more) * qint64(sizeof(Head)), runs * qint64(sizeof(Head)));
    return itemError.error ? itemError : headError;
}

qint64 EntryTimes::room() const
{
    // At worst each entry opens a run, so the scarcer area decides: space for 100 items but 3
    // heads counts as 3.
    return std::min(m_items.capacity() / qint64(sizeof(Item)) - m_size.load(),
                    m_heads.capacity() / qint64(sizeof(Head)) - m_runs.load());
}

StoreFailure EntryTimes::failure() const
{
    const StoreFailure why = m_items.failure();
    return why.error ? why : m_heads.failure();
}

void EntryTimes::push_back(qint64 start, qint64 msecs)
{
    if (room() < 1) {
        // A failed reserve() may still have made some room, so its error matters only when not
        // even one entry fits.
        if (const StoreFailure why = reserve(1); why.error && room() < 1)
            throw std::system_error(why.error, std::generic_category());
    }
    const qint64 size = m_size.load(std::memory_order_relaxed);
    qint64 runs = m_runs.load(std::memory_order_relaxed);
    const Head *last = runs > 0 ? &heads()[runs - 1] : nullptr;
    // A run that starts at entry 0 takes entries up to 4095; entry 4096 opens the next.
    const bool fits = last && size - last->first < kChunk
        && start - last->start <= std::numeric_limits<quint32>::max()
        && msecs - last->msecs >= std::numeric_limits<qint32>::min()
        && msecs - last->msecs <= std::numeric_limits<qint32>::max();
    if (!fits) {
        reinterpret_cast<Head *>(m_heads.data())[runs] = {size, start, msecs};
        last = &heads()[runs];
        m_runs.store(++runs, std::memory_order_release);
    }
    items()[size] = {quint32(start - last->start), qint32(msecs - last->msecs)};
    m_size.store(size + 1, std::memory_order_release);
}

void EntryTimes::clear()
{
    m_items.clear();
    m_heads.clear();
    m_size.store(0, std::memory_order_relaxed);
    m_runs.store(0, std::memory_order_relaxed);
}

qint64 EntryTimes::countBelow(qint64 offset) const
{
    const qint64 size = this->size();
    const Head *begin = heads();
    const Head *end = begin + m_runs.load(std::memory_order_acquire);
    // The last run whose first entry starts below `offset`.
    const Head *run
        = std::partition_point(begin, end, [offset](const Head &h) { return h.start < offset; });
    // No run starts below the offset, so no entry does either.
    if (run == begin)
        return 0;
    const qint64 r = run - begin - 1;
    const Head &head = begin[r];
    const Item *first = items() + head.first;
    const Item *last = items() + runEnd(r, size);
    const Item *below = std::partition_point(
        first, last, [&head, offset](const Item &i) { return head.start + i.start < offset; });
    // Later runs start at or past the offset, so the index here is the whole count: for starts 0,
    // 10, 10, 25, offset 10 gives 1 and offset 11 gives 3.
    return below - items();
}

}  // namespace platform
