// SPDX-License-Identifier: MIT
#pragma once

#include "platform/log/logarea.h"

#include <QtGlobal>

#include <map>
#include <vector>

namespace platform {

// An ascending sequence of offsets as 32-bit deltas from the first offset of each run of kChunk:
// four bytes a line, in a LogArea, so growing it never moves what is stored and the system may
// page it out with the text.
class OffsetIndex {
public:
    qint64 size() const { return m_size; }
    qint64 operator[](qint64 i) const;
    // Makes room for `more` offsets, or as many as the store allows now (all of them with
    // `whole`: LogArea::reserve()). Returns no error, or the errno and call that say why there
    // is less.
    StoreFailure reserve(qint64 more, bool whole = false);
    // Offsets there is room for.
    qint64 room() const { return m_deltas.capacity() / qint64(sizeof(quint32)) - m_size; }
    // What keeps the index from its file now (LogArea::failure()).
    StoreFailure failure() const { return m_deltas.failure(); }
    // Uses the room reserve() made; without it, throws std::system_error when there is none.
    void push_back(qint64 offset);
    void pop_back();
    void clear();
    // The number of offsets below `value`.
    qint64 countBelow(qint64 value) const;

private:
    static constexpr qint64 kChunk = 4096;
    static constexpr quint32 kOverflow = 0xffffffffu;
    quint32 *deltas() const { return reinterpret_cast<quint32 *>(m_deltas.data()); }
    // operator[] under a Reading of m_deltas its caller holds.
    qint64 at(qint64 i) const;

    // Room is made for an entry's most lines, a line a byte, before it is read; it mostly has
    // some seventy times fewer. That room is addresses: pages are made as they are touched, and
    // the file takes only what is written.
    LogArea m_deltas {LogArea::Pages::OnTouch};
    std::vector<qint64> m_bases;  // the first offset of each run
    // Offsets more than 4 GiB past their run's first, by index: only lines of megabytes each.
    std::map<qint64, qint64> m_far;
    qint64 m_size = 0;
};

}  // namespace platform
