// SPDX-License-Identifier: MIT
#pragma once

// The units the chat log counts its text in. The log stores UTF-8 and counts positions in
// bytes; Qt's text layout and assistive technology count UTF-16 code units. These helpers
// convert between the two without decoding, on text the log knows to be valid UTF-8.

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cstring>

namespace platform {

constexpr bool continuationByte(unsigned char b)
{
    return (b & 0xc0) == 0x80;
}

// The bytes of the character that `lead` starts.
constexpr int sequenceLength(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

// The UTF-16 code units of the character that `lead` starts: two for a four-byte character
// (a surrogate pair), else one.
constexpr int utf16Width(unsigned char lead)
{
    return lead >= 0xf0 ? 2 : 1;
}

// UTF-16 code units of the characters whose first byte lies in `data`.
inline qint64 utf16Units(const char *data, qint64 count)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    qint64 units = 0;
    qint64 i = 0;
    // Eight bytes at once while they are ASCII, as chat text mostly is.
    for (; i + 8 <= count; i += 8) {
        quint64 word;
        std::memcpy(&word, p + i, 8);
        if ((word & 0x8080808080808080ull) == 0) {
            units += 8;
            continue;
        }
        for (qint64 j = i; j < i + 8; ++j)
            units += continuationByte(p[j]) ? 0 : utf16Width(p[j]);
    }
    for (; i < count; ++i)
        units += continuationByte(p[i]) ? 0 : utf16Width(p[i]);
    return units;
}

// The byte offset in `data` of the character that holds UTF-16 offset `units`, counting from
// the character that starts `data`; `count` when `units` lies at or past the end.
inline qint64 utf8Offset(const char *data, qint64 count, qint64 units)
{
    qint64 counted = 0;
    qint64 i = 0;
    while (i < count) {
        const auto lead = static_cast<unsigned char>(data[i]);
        const int width = utf16Width(lead);
        if (counted + width > units)
            return i;
        counted += width;
        i += sequenceLength(lead);
    }
    return count;
}

// Qt's text interfaces count in int; the log may hold more.
constexpr int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

}  // namespace platform
