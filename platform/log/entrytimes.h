// SPDX-License-Identifier: MIT
#pragma once

#include "platform/log/logarea.h"

#include <QtGlobal>

#include <atomic>

namespace platform {

// When each entry of the log arrived, and where its text starts: eight bytes an entry, in
// LogAreas as the text is, so that it grows without moving and the system may page it out.
//
// Entries come in runs of at most kChunk, each with a head that holds its first entry's index,
// start and time; an entry holds its start and its time as 32-bit distances from its run's.
// An entry whose distance does not fit (a start more than 4 GiB on, a time more than 24 days
// away, the clock set back as far) starts a run of its own, so any start and any time fits.
//
// Entries below size() never change until clear(), and may be read from another thread while
// this one appends (a save does).
class EntryTimes {
public:
    struct Entry {
        qint64 start;  // the byte offset of the entry's first character in the text
        qint64 msecs;  // the wall clock when it arrived, in milliseconds since 1970 (UTC)
    };

    qint64 size() const { return m_size.load(std::memory_order_acquire); }
    Entry operator[](qint64 i) const;
    // Makes room for `more` entries, or as many as the store allows now. Returns no error, or
    // the errno and call that say why there is less.
    StoreFailure reserve(qint64 more);
    // Entries there is room for, whatever runs they start.
    qint64 room() const;
    // What keeps the entries from their file now (LogArea::failure()).
    StoreFailure failure() const;
    // Uses the room reserve() made; without it, throws std::system_error when there is none.
    // `start` is at least the last entry's.
    void push_back(qint64 start, qint64 msecs);
    void clear();
    // The number of entries that start below `offset`.
    qint64 countBelow(qint64 offset) const;
    // The entry holding the byte at `offset`: the last that starts at or before it; -1 when
    // none does.
    qint64 entryAt(qint64 offset) const { return countBelow(offset + 1) - 1; }

private:
    static constexpr qint64 kChunk = 4096;
    struct Head {
        qint64 first;  // the index of the run's first entry
        qint64 start;
        qint64 msecs;
    };
    struct Item {
        quint32 start;  // from the run's start
        qint32 msecs;  // from the run's time
    };
    const Head *heads() const { return reinterpret_cast<const Head *>(m_heads.data()); }
    Item *items() const { return reinterpret_cast<Item *>(m_items.data()); }
    // The first `runs` heads, read under a Reading of them.
    LogArea::Reading readingHeads(qint64 runs) const;
    // The run that holds `entry`, and where it ends, among the first `runs`: under
    // readingHeads(runs).
    qint64 runOf(qint64 entry, qint64 runs) const;
    qint64 runEnd(qint64 run, qint64 runs, qint64 size) const;

    LogArea m_items;
    // A run's head for thousands of entries: its pages are made as they are touched.
    LogArea m_heads {LogArea::Pages::OnTouch};
    std::atomic<qint64> m_size {0};
    std::atomic<qint64> m_runs {0};
    // The last run's head, as push_back() wrote it: storing an entry reads nothing of the
    // store.
    Head m_last {};
};

}  // namespace platform
