// SPDX-License-Identifier: MIT
#include "properties.h"

#include "chat/textdecoder.h"
#include "platform/log/logtext.h"
#include "platform/net/ipv4address.h"
#include "support/logrule.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

namespace properties {
namespace {

struct Range {
    uint8_t low, high;
};

// The well-formed UTF-8 byte sequences: a range of lead bytes and the ranges of the bytes that
// must follow them.
struct Form {
    // Leads 0x80..0xc1 and 0xf5..0xff fall in no row of the table below, so they start nothing.
    Range lead;
    int length;
    // Only the first `length - 1` entries count; the rest stay zeroed and are not read, since the
    // prefix scan stops at `length`.
    Range next[3];
};

constexpr Range kTail {0x80, 0xbf};
// Leads 0xe0, 0xed, 0xf0 and 0xf4 have rows of their own because their second byte is narrower
// than a plain tail: this shuts out overlong forms, surrogates and code points above U+10FFFF.
constexpr Form kForms[] = {
    {{0x00, 0x7f}, 1, {}},
    {{0xc2, 0xdf}, 2, {kTail}},
    {{0xe0, 0xe0}, 3, {{0xa0, 0xbf}, kTail}},
    {{0xe1, 0xec}, 3, {kTail, kTail}},
    {{0xed, 0xed}, 3, {{0x80, 0x9f}, kTail}},
    {{0xee, 0xef}, 3, {kTail, kTail}},
    {{0xf0, 0xf0}, 4, {{0x90, 0xbf}, kTail, kTail}},
    {{0xf1, 0xf3}, 4, {kTail, kTail, kTail}},
    {{0xf4, 0xf4}, 4, {{0x80, 0x8f}, kTail, kTail}},
};

bool in(Range r, uint8_t b)
{
    return b >= r.low && b <= r.high;
}

// How many bytes from `p` on begin a well-formed sequence (0 when even the first cannot), and
// how long that sequence would be.
std::pair<int, int> wellFormedPrefix(const uint8_t *p, size_t n)
{
    // Reads `p[0]` without looking at `n`, so the caller must have at least one byte left.
    for (const Form &f : kForms) {
        if (!in(f.lead, p[0]))
            continue;
        // The lead has matched, so the count starts at 1: e2 82 41 gives {2, 3}, as 0x41 is no
        // tail.
        int k = 1;
        while (k < f.length && size_t(k) < n && in(f.next[k - 1], p[k]))
            ++k;
        return {k, f.length};
    }
    // The length of 1 keeps the two numbers unequal, so the caller cannot take a bad lead for a
    // complete sequence.
    return {0, 1};
}

const char kReplacement[] = "\xef\xbf\xbd";

// Cut at 256 bytes to keep a report short; two long texts that differ only later print alike.
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.left(256).toHex(' '));
}

std::optional<quint32> referenceAddress(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString &part : parts) {
        // `split` keeps empty parts, so "1..2.3" has four and is refused here. Three digits at
        // most also keep `number` within 999, far from overflow; leading zeros pass, "010" being
        // 10.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        int number = 0;
        for (QChar c : part) {
            if (c.unicode() < u'0' || c.unicode() > u'9')
                return std::nullopt;
            number = number * 10 + (c.unicode() - u'0');
        }
        if (number > 255)
            return std::nullopt;
        value = value << 8 | quint32(number);
    }
    return value;
}

QString checkOneAddress(const QString &text)
{
    const std::optional<quint32> parsed = platform::parseIPv4(text);
    const std::optional<quint32> expected = referenceAddress(text);
    // Two empty optionals compare equal, so text that both refuse passes.
    if (parsed != expected)
        return u"parseIPv4(\"%1\") gave %2, expected %3"_s.arg(
            text, parsed ? QString::number(*parsed) : u"nothing"_s,
            expected ? QString::number(*expected) : u"nothing"_s);
    if (parsed) {
        const quint32 v = *parsed;
        const QString dotted
            = u"%1.%2.%3.%4"_s.arg(v >> 24).arg(v >> 16 & 255).arg(v >> 8 & 255).arg(v & 255);
        if (platform::parseIPv4(dotted) != parsed)
            return u"%1 does not round-trip"_s.arg(dotted);
    }
    return {};
}

}  // namespace

Reading referenceReading(const QByteArray &bytes)
{
    Reading r;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData());
    const size_t n = size_t(bytes.size());
    size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        // Must come before the table lookup, whose first row takes every byte below 0x80 and would
        // copy controls unchanged.
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7f) {
            // U+2400 + code, U+2421 for DEL.
            const uint8_t picture[3] = {0xe2, 0x90, uint8_t(b == 0x7f ? 0xa1 : 0x80 + b)};
            r.shown.append(reinterpret_cast<const char *>(picture), 3);
            ++i;
            continue;
        }
        const auto [prefix, length] = wellFormedPrefix(p + i, n - i);
        if (prefix == length) {
            r.shown.append(reinterpret_cast<const char *>(p + i), prefix);
        } else if (prefix > 0 && i + size_t(prefix) == n) {
            // The input ends inside a sequence that is valid so far: 41 e2 82 shows "A" and leaves
            // e2 82 waiting.
            r.waiting = bytes.mid(qsizetype(i));
        } else {
            r.shown.append(kReplacement, 3);
        }
        // A byte that starts nothing has prefix 0 and must still be stepped over, or the loop
        // would never end. After e2 82 41, one replacement covers two bytes and 0x41 is read
        // afresh.
        i += size_t(std::max(prefix, 1));
    }
    return r;
}

QString checkReceive(const uint8_t *input, size_t size)
{
    if (size == 0)
        return {};
    // The first byte gives the number of cuts, 0 to 15, each stored in two bytes; the stream
    // follows. A first byte of 0x12 means two cuts and a header of 5.
    size_t header = 1 + size_t(input[0] % 16) * 2;
    header = std::min(header, size);
    const QByteArray bytes(reinterpret_cast<const char *>(input + header),
                           qsizetype(size - header));
    std::vector<qsizetype> cuts;
    // A pair cut short by the end of the input is ignored. The modulus is one more than the
    // stream's size, so a cut may fall at its very end and an empty stream divides by 1: bytes 05
    // 01 make 261, which in a 10-byte stream cuts at 8.
    for (size_t k = 1; k + 1 < header; k += 2)
        cuts.push_back(qsizetype(input[k] | input[k + 1] << 8) % (bytes.size() + 1));
    cuts.push_back(0);
    cuts.push_back(bytes.size());
    // Equal cuts stay, giving empty chunks, which must not disturb the bytes the decoder holds.
    std::sort(cuts.begin(), cuts.end());

    const Reading expected = referenceReading(bytes);

    chat::TextDecoder whole;
    const QByteArray wholeShown = whole.decode(bytes);
    if (wholeShown != expected.shown)
        return u"shown %1\nexpected %2\nreceived %3"_s.arg(hex(wholeShown), hex(expected.shown),
                                                           hex(bytes));
    if (whole.held() != expected.waiting.size())
        return u"holds %1 bytes, expected %2"_s.arg(whole.held()).arg(expected.waiting.size());

    chat::TextDecoder split;
    QByteArrayList entries;
    QByteArray splitShown;
    for (size_t k = 1; k < cuts.size(); ++k) {
        entries.push_back(split.decode(bytes.mid(cuts[k - 1], cuts[k] - cuts[k - 1])));
        splitShown += entries.back();
    }
    if (splitShown != wholeShown)
        return u"cut into %1 chunks, shown %2\nwhole %3"_s.arg(entries.size())
            .arg(hex(splitShown), hex(wholeShown));
    if (split.held() != whole.held())
        return u"cut, holds %1 bytes; whole, %2"_s.arg(split.held()).arg(whole.held());

    platform::LogText log;
    // Empty entries go in too, and `expectedLog` gets the same list.
    for (const QByteArray &entry : entries)
        log.appendEntry(entry);
    const QByteArray logText = log.toCrLf();
    const QByteArray expectedText = expectedLog(entries);
    if (logText != expectedText)
        return u"log %1\nexpected %2"_s.arg(hex(logText), hex(expectedText));
    // The view shows the text through this conversion: it must keep every character.
    const QByteArray shownText = platform::textFromUtf8(logText).toUtf8();
    if (shownText != logText)
        return u"log shown as %1\nstored %2"_s.arg(hex(shownText), hex(logText));
    return {};
}

QString checkAddress(const uint8_t *input, size_t size)
{
    const char *chars = reinterpret_cast<const char *>(input);
    // An odd last byte is left out of the UTF-16 reading; the copy avoids reading `input` at an
    // address not aligned for char16_t.
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), input, units.size() * 2);
    // The same bytes are tried in three readings: UTF-8, Latin-1 with one character per byte, and
    // UTF-16, which reaches code units such as lone surrogates.
    for (const QString &text :
         {QString::fromUtf8(chars, qsizetype(size)), QString::fromLatin1(chars, qsizetype(size)),
          QString::fromUtf16(units.data(), qsizetype(units.size()))}) {
        if (QString why = checkOneAddress(text); !why.isEmpty())
            return why;
    }
    return {};
}

}  // namespace properties
