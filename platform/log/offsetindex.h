// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <map>
#include <memory>
#include <vector>

namespace platform {

// An ascending sequence of offsets in fixed-size chunks of 32-bit deltas from each chunk's
// first offset: four bytes a line, and growing it never moves what is stored.
class OffsetIndex {
public:
    qint64 size() const { return m_size; }
    qint64 operator[](qint64 i) const;
    void push_back(qint64 offset);
    void clear();
    // The number of offsets below `value`.
    qint64 countBelow(qint64 value) const;

private:
    static constexpr qint64 kChunk = 4096;
    static constexpr quint32 kOverflow = 0xffffffffu;
    struct Chunk {
        qint64 base;
        std::unique_ptr<quint32[]> deltas;
    };
    std::vector<Chunk> m_chunks;
    // Offsets more than 4 GiB past their chunk's first, by index: only lines of megabytes each.
    std::map<qint64, qint64> m_far;
    qint64 m_size = 0;
};

}  // namespace platform
