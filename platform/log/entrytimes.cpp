// SPDX-License-Identifier: MIT
#include "platform/log/entrytimes.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace platform {

// Stores each entry as two 32-bit distances from the head of its run and adds the head back on
// reading. push_back() writes the head, then the run count, then the item, then the size, so a
// reader that takes the size first finds a head for each entry it counts. Lookups are binary
// searches, over the heads by index or by text offset, and in countBelow() then over one run's
// items.
EntryTimes::Entry EntryTimes::operator[](qint64 i) const
{
    const qint64 runs = m_runs.load(std::memory_order_acquire);
    const LogArea::Reading readingRuns = readingHeads(runs);
    const LogArea::Reading readingItem(m_items, i * qint64(sizeof(Item)),
                                       (i + 1) * qint64(sizeof(Item)));
    const Head &head = heads()[runOf(i, runs)];
    const Item item = items()[i];
    return {head.start + item.start, head.msecs + item.msecs};
}

LogArea::Reading EntryTimes::readingHeads(qint64 runs) const
{
    return {m_heads, 0, runs * qint64(sizeof(Head))};
}

qint64 EntryTimes::runOf(qint64 entry, qint64 runs) const
{
    const Head *begin = heads();
    const Head *run = std::partition_point(begin, begin + runs,
                                           [entry](const Head &h) { return h.first <= entry; });
    // The search stops at the first run that begins after `entry`, so the one before holds it:
    // with runs beginning at 0, 4096 and 5000, entry 4500 stops at index 2 and gives run 1.
    return run - begin - 1;
}

qint64 EntryTimes::runEnd(qint64 run, qint64 runs, qint64 size) const
{
    // The last run has no successor to bound it, so it ends at `size`.
    return run + 1 < runs ? heads()[run + 1].first : size;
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
        // An error alone does not throw: the entry still goes in if there is room for it and a
        // head.
        if (const StoreFailure why = reserve(1); why.error && room() < 1)
            throw std::system_error(why.error, std::generic_category());
    }
    const qint64 size = m_size.load(std::memory_order_relaxed);
    qint64 runs = m_runs.load(std::memory_order_relaxed);
    // With a run beginning at entry 0, entries up to 4095 may join and 4096 starts the next. The
    // start has only an upper bound because starts never decrease; the time has both, as the clock
    // may go back.
    const bool fits = runs > 0 && size - m_last.first < kChunk
        && start - m_last.start <= std::numeric_limits<quint32>::max()
        && msecs - m_last.msecs >= std::numeric_limits<qint32>::min()
        && msecs - m_last.msecs <= std::numeric_limits<qint32>::max();
    if (!fits) {
        m_last = {size, start, msecs};
        reinterpret_cast<Head *>(m_heads.data())[runs] = m_last;
        m_runs.store(++runs, std::memory_order_release);
    }
    // The first entry of a run stores 0 and 0. Under a head of start 1000 and time 50000, an entry
    // at 1200 and 49990 stores 200 and -10.
    items()[size] = {quint32(start - m_last.start), qint32(msecs - m_last.msecs)};
    m_size.store(size + 1, std::memory_order_release);
}

void EntryTimes::clear()
{
    m_items.clear();
    m_heads.clear();
    m_size.store(0, std::memory_order_relaxed);
    m_runs.store(0, std::memory_order_relaxed);
    m_last = {};
}

qint64 EntryTimes::countBelow(qint64 offset) const
{
    // Size before runs: the other way round, the last run known could be stretched over items that
    // count from a later head.
    const qint64 size = this->size();
    const qint64 runs = m_runs.load(std::memory_order_acquire);
    const LogArea::Reading readingRuns = readingHeads(runs);
    const Head *begin = heads();
    // The last run whose first entry starts below `offset`.
    const Head *run = std::partition_point(begin, begin + runs,
                                           [offset](const Head &h) { return h.start < offset; });
    if (run == begin)
        return 0;
    const qint64 r = run - begin - 1;
    const Head &head = begin[r];
    const qint64 end = runEnd(r, runs, size);
    const LogArea::Reading readingRun(m_items, head.first * qint64(sizeof(Item)),
                                      end * qint64(sizeof(Item)));
    const Item *first = items() + head.first;
    const Item *last = items() + end;
    const Item *below = std::partition_point(
        first, last, [&head, offset](const Item &i) { return head.start + i.start < offset; });
    // Already an index into the whole log, as `below` counts from the first item of all.
    return below - items();
}

}  // namespace platform
