// SPDX-License-Identifier: MIT
#pragma once

#include "platform/log/entrytimes.h"
#include "platform/log/logarea.h"
#include "platform/log/offsetindex.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// The log's UTF-8 as a QString with every character kept. QString::fromUtf8 drops a byte order
// mark (U+FEFF) at the start of its input: that would lose a character the server sent and put
// every position in a paragraph that starts with one off by one.
QString textFromUtf8(QByteArrayView utf8);

// The chat log's text: UTF-8 with every line break as one LF, in one LogArea, so that growing it
// never copies what is stored (a reallocating buffer needs twice the memory while it moves) and
// the system may page it out to a temporary file. An index of the line breaks finds each
// paragraph at once. For layout, a paragraph
// longer than kSegmentBytes is cut into segments of about that size, each ending after a blank
// near its end where there is one, and always where a grapheme cluster ends: a letter and its
// combining marks are laid out together, however many marks there are, up to kLongestCluster
// bytes. A cluster longer than a segment takes the segments it spans into the one where it
// starts, and leaves the others empty; the view scrolls by segments and gives an empty one no
// line.
class LogText {
public:
    // The units in which UTF-16 offsets are kept as the text grows: the count before each
    // block of the text, and before each chunk, from its block's start.
    static constexpr qint64 kBlockBytes = qint64(1) << 20;
    static constexpr qint64 kChunkBytes = 4096;
    static constexpr qint64 kSegmentBytes = 4096;
    // A segment ends after the last blank in this many bytes before its nominal end, so it may
    // be longer than kSegmentBytes by this much.
    static constexpr qint64 kBreakWindow = 256;
    // A grapheme cluster longer than this (a letter with some thirty thousand combining marks)
    // is cut where a segment would end.
    static constexpr qint64 kLongestCluster = qint64(64) << 10;

    struct Segment {
        qint64 paragraph;
        qint64 start;  // byte offsets in the text
        qint64 end;  // the paragraph's LF or the end of the text, or where the next segment starts
    };

    LogText();
    ~LogText();

    struct Room {
        // The longest entry there is room for now, up to what was asked; -1: not even an empty
        // one.
        qint64 bytes;
        // Why there is less room than asked, or what keeps the store from its file while it
        // still has room in memory (LogArea::failure()); 0 when nothing does.
        int error;
        // The system call that gave `error` ("pwrite", "pthread_create", ...; StoreFailure);
        // null when no call did.
        const char *call = nullptr;
    };
    // Makes room for an entry of up to `bytes` bytes, or for as much of it as the store may
    // take now. With `whole`, for one entry of `bytes` that is stored whole or not at all (the
    // echo of what was sent): while the store's file takes every step, such an entry may be
    // larger than what the store holds in memory otherwise.
    Room reserve(qint64 bytes, bool whole = false);
    // Whose an entry is: what arrived, or the user's own echo of what they sent.
    enum class Origin { Received, Echo };

    // Adds one entry by the log's rule: its text and then a line break when the text is at a line
    // start (empty or ending in a line break), else a line break and then its text. CR LF, a lone
    // LF and a lone CR in the entry each make one line break. `utf8` must be valid UTF-8. Throws
    // std::system_error, storing nothing, when there is no room for it. The entry's time is the
    // wall clock's (currentMSecsSinceEpoch()) as it is stored.
    void appendEntry(QByteArrayView utf8, Origin origin = Origin::Received);
    // Adds `utf8` to the entry that appendPart() opened, opening one of `origin` first when none
    // is open: an entry too large to hold in memory whole (the echo of a large paste) is stored
    // as it goes. endEntry() closes it by the same rule as appendEntry(); so do appendEntry()
    // and clear(). A CR LF may be cut between two parts. Throws as appendEntry() does.
    void appendPart(QByteArrayView utf8, Origin origin);
    void endEntry();
    void clear();

    qint64 size() const { return m_size; }
    // The text; it never moves, and bytes stored stay as they are until clear(). Whatever
    // reads it through data() holds a reading() of the range it reads meanwhile, on any thread
    // (the store may be putting another mapping in a step's place); the reads below take their
    // own.
    const char *data() const { return m_area.data(); }
    LogArea::Reading reading(qint64 from, qint64 to) const { return {m_area, from, to}; }
    bool atLineStart() const;
    // Each of these may be asked on any thread for bytes below a size() it was told of.
    char at(qint64 offset) const;
    void copy(qint64 from, qint64 count, char *out) const;
    QByteArray bytes(qint64 from, qint64 to) const;
    // The whole text with each line break as CR LF. For tests only: a log may be larger than
    // the memory the process may use. What a user does reads only the range it needs, with
    // bytes() or copy().
    QByteArray toCrLf() const;
    // The store's file (-1: none) and how much of the text from its start it holds as it is
    // (LogArea::inFile(), which may be asked on any thread).
    int fileDescriptor() const { return m_area.fileDescriptor(); }
    qint64 inFile() const { return m_area.inFile(); }

    qint64 paragraphCount() const { return m_breaks.size() + 1; }
    qint64 paragraphStart(qint64 paragraph) const;
    // The offset of the paragraph's LF, or size() for the last paragraph.
    qint64 paragraphEnd(qint64 paragraph) const;
    qint64 paragraphAt(qint64 offset) const;

    qint64 segmentCount() const;
    Segment segment(qint64 index) const;
    // The segment holding `offset`; an offset where a segment starts belongs to that segment,
    // and an empty segment holds none.
    qint64 segmentAt(qint64 offset) const;

    // Whether the text at `offset` is the user's own: an echo's text and the line break the log
    // put after it. The echoes are kept as the offsets where each run of them starts and ends,
    // in a file of their own like the line index, and only once there is one.
    bool isEcho(qint64 offset) const;
    // The run of text around `offset` that is all the user's own, or all not: [first, second).
    std::pair<qint64, qint64> originRun(qint64 offset) const;

    // Offsets in UTF-16 code units, as accessibility counts them. The size, and the count
    // before every chunk, are kept as the text grows: an offset costs at most the chunk that
    // holds it, and a byte offset a binary search of the chunks too, however long the log is.
    qint64 utf16Size() const { return m_units; }
    qint64 utf16Offset(qint64 offset) const;
    // The byte offset of the character holding UTF-16 offset `units`.
    qint64 byteOffset(qint64 units) const;

    // Where each entry starts and when it arrived.
    const EntryTimes &times() const { return m_times; }

private:
    struct LongParagraph {
        qint64 paragraph;
        qint64 firstSegment;  // the index of its first segment
        qint64 segments;
    };

    struct OpenEntry;
    // Throws std::system_error, storing nothing, when there is no room for an entry of `bytes`.
    void reserveEntry(qint64 bytes);
    // How an entry of `origin` starts at the end of the text, with room to mark it an echo;
    // throws as reserveEntry() does, storing nothing, without that room.
    OpenEntry newEntry(Origin origin);
    // Stores what comes before the entry's text: a line break when it is not at a line start,
    // the start of its echo run, and its time.
    void startEntry(const OpenEntry &entry);
    // Stores [p, end) with each CR LF, lone CR and lone LF as one line break.
    void writeLines(const char *p, const char *end);
    // Stores what comes after the entry's text: a line break when it began at a line start, and
    // the end of its echo run.
    void closeEntry(const OpenEntry &entry);
    void write(const char *data, qint64 count);
    void lineBreak();
    void paragraphEnded(qint64 paragraph, qint64 start, qint64 end);
    static qint64 segmentsOf(qint64 length);
    // Where segment `k` (k >= 1) of the paragraph [start, end) begins.
    qint64 segmentBoundary(qint64 start, qint64 end, qint64 k) const;
    // Where a segment nominally ending at `nominal` ends when no long cluster runs across it:
    // after a blank, or where a cluster ends, shortly before; -1 when there is neither.
    qint64 nearBoundary(qint64 nominal) const;
    // The character that starts at `offset`.
    char32_t characterAt(qint64 offset) const;
    // Whether a grapheme cluster plainly starts at `offset` (a character's start), as between
    // two letters: false may also be a start, which only the full rules can tell.
    bool plainlyClusterStart(qint64 offset) const;
    // The grapheme cluster boundaries around `position`: the last at or before it, from `from`
    // on; the first after it, up to `to`, which ends the paragraph or not (`toIsEnd`). -1 when
    // there is none.
    qint64 clusterBoundaryBefore(qint64 position, qint64 from) const;
    qint64 clusterBoundaryAfter(qint64 position, qint64 to, bool toIsEnd) const;
    Segment segmentOf(qint64 paragraph, qint64 k, qint64 count) const;
    // The first segment index of `paragraph`, counting only finished long paragraphs before it.
    qint64 firstSegmentOf(qint64 paragraph) const;
    // A chunk starts at m_size: its count is kept.
    void chunkStarted();
    // Makes room for the counts of a text of `size` bytes; ENOMEM when there is no memory for
    // them.
    StoreFailure reserveCounts(qint64 size);
    // The longest text the counts have room for.
    qint64 countedSize() const;
    // UTF-16 units before chunk `chunk` (chunk <= m_size / kChunkBytes).
    qint64 unitsBefore(qint64 chunk) const;

    LogArea m_area;
    qint64 m_size = 0;
    qint64 m_units = 0;  // UTF-16 code units in the text
    qint64 m_lastStart = 0;  // where the last paragraph starts
    OffsetIndex m_breaks;  // the offset of every LF
    EntryTimes m_times;
    std::deque<LongParagraph> m_long;  // finished paragraphs of more than one segment
    std::unique_ptr<OffsetIndex> m_echoes;  // where runs of echoes start and end, in turn
    // An entry being stored: one appendEntry() stores, or the one appendPart() opened.
    struct OpenEntry {
        bool lineStart;  // it began at a line start: a line break ends it
        bool echo;
        bool afterCr;  // its last part ended in a CR: an LF next is part of that break
    };
    // The entry appendPart() opened and endEntry() has not closed.
    std::optional<OpenEntry> m_open;
    // UTF-16 units before each block, and before each chunk from its block's start: a byte in
    // four thousand.
    static constexpr qint64 kChunksPerBlock = kBlockBytes / kChunkBytes;
    std::vector<qint64> m_blockUnits {0};
    std::vector<quint32> m_chunkUnits {0};
    // Boundaries found past a long cluster, by where the segment would have started: every
    // query of the paragraph's segments needs them again, and each reads up to kLongestCluster.
    struct FoundBoundary {
        qint64 nominal = -1;
        qint64 boundary = -1;
    };
    mutable std::array<FoundBoundary, 64> m_longClusters;
};

}  // namespace platform
