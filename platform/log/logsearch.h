// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QStringView>

#include <optional>
#include <vector>

namespace platform {

class LogText;

// What to look for, made ready for searching UTF-8 text.
//
// With `matchCase` the needle's bytes are found as they are. Without it, characters match when
// their Unicode simple case foldings (QChar::toCaseFolded, one character to one) are equal: A
// and a, Ǆ, ǅ and ǆ, Σ, σ and final ς, K and the Kelvin sign all match each other. Full
// folding, where one character matches several (ß and "ss", ﬁ and "fi"), is not done: STRASSE
// does not find straße, though STRAẞE (capital sharp s) does.
//
// The log keeps each line break as one LF; a line break in the needle (CR LF, a lone CR or a
// lone LF) matches a line break in the log.
class SearchNeedle {
public:
    // Every character that folds to another lies at or below this: the planes above hold
    // ideographs, tags, variation selectors and private use, none of them with case.
    static constexpr char32_t kLastCased = 0x1ffff;

    SearchNeedle() = default;
    SearchNeedle(QStringView needle, bool matchCase);

    bool isEmpty() const { return m_points.empty(); }
    bool matchCase() const { return m_matchCase; }

    struct Match {
        qint64 start;
        qint64 end;
        bool operator==(const Match &) const = default;
    };
    // The first match (the last one when `backward`) that starts in [from, to) of `data` and
    // ends within `size`. `data` is valid UTF-8.
    std::optional<Match> find(const char *data, qint64 size, qint64 from, qint64 to,
                              bool backward) const;

private:
    // The end of a match at `at`, or -1.
    qint64 matchAt(const char *data, qint64 size, qint64 at) const;

    bool m_matchCase = false;
    std::vector<char32_t> m_points;  // folded unless matchCase
    QByteArray m_bytes;  // the needle's UTF-8, for matchCase
    // Bytes that may start a match, and bytes that may follow them (empty: any): the first
    // character's first bytes in every case, and the second's when the first is one byte long
    // in every case.
    QByteArray m_first;
    QByteArray m_second;
    qint64 m_shortest = 0;  // bytes of the shortest text that can match
};

// A search through the log that runs a slice at a time, so that the loop goes on between
// slices. It searches the text as it was when the search began; what arrives meanwhile is left
// for the next search.
class LogSearch {
public:
    // Starts looking for `needle` from `from`: forward, the first match that starts at or after
    // it; backward, the last one that starts before it. At the end (the start) of the text the
    // search goes on from the other end, up to where it began.
    void start(const LogText &text, const SearchNeedle &needle, qint64 from, bool backward);
    // Searches for about `ms` milliseconds. True when the search has ended: found or not.
    bool run(int ms);
    void stop() { m_running = false; }
    bool running() const { return m_running; }

    std::optional<SearchNeedle::Match> match() const { return m_match; }
    // The match lies past the end (before the start) of the text from where the search began.
    bool wrapped() const { return m_wrapped; }
    // How much of the text has been searched, from 0 to 1.
    double progress() const;

private:
    // Searches the next piece of the current pass. True when the search has ended.
    bool searchPiece();

    const LogText *m_text = nullptr;
    SearchNeedle m_needle;
    qint64 m_size = 0;  // the text's size when the search began
    qint64 m_from = 0;
    bool m_backward = false;
    bool m_running = false;
    int m_pass = 0;  // 0: from the start point on; 1: the wrap, from the other end
    qint64 m_low = 0;  // what is left of this pass: match starts in [m_low, m_high)
    qint64 m_high = 0;
    qint64 m_searched = 0;
    bool m_wrapped = false;
    std::optional<SearchNeedle::Match> m_match;
};

}  // namespace platform
