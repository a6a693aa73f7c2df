// SPDX-License-Identifier: MIT
#include "chat/textdecoder.h"

#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace chat {
namespace {

// Bytes that pass through as they are: printable ASCII, TAB, LF, CR.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain {};
    for (int b = 0x20; b < 0x7f; ++b)
        plain[size_t(b)] = true;
    plain['\t'] = plain['\n'] = plain['\r'] = true;
    return plain;
}();

// Whether no byte needs replacing: no C0 control but TAB, LF and CR, no DEL and, unless
// `highBytes`, no byte from 0x80 (whether those form valid UTF-8 is checked apart). Sixteen bytes
// at a time where the processor allows, since a flood goes through here.
bool passes(const unsigned char *p, size_t n, bool highBytes)
{
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7f);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // As signed bytes, those from 0x80 are negative and C0 controls are 0x00..0x1f.
        const __m128i high = _mm_cmplt_epi8(v, zero);
        const __m128i c0 = _mm_andnot_si128(high, _mm_cmplt_epi8(v, space));
        const __m128i breaks = _mm_or_si128(
            _mm_cmpeq_epi8(v, tab), _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        __m128i replaced = _mm_or_si128(_mm_andnot_si128(breaks, c0), _mm_cmpeq_epi8(v, del));
        if (!highBytes)
            replaced = _mm_or_si128(replaced, high);
        if (_mm_movemask_epi8(replaced) != 0)
            return false;
    }
#endif
    for (; i < n; ++i) {
        if (p[i] >= 0x80 ? !highBytes : !kPlain[p[i]])
            return false;
    }
    return true;
}

// The length of the sequence a lead byte starts, 0 for a byte that cannot start one.
int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// Whether `b` may follow `lead` as the sequence's second byte (excluding overlong forms,
// surrogates and code points above U+10FFFF).
bool validSecond(unsigned char lead, unsigned char b)
{
    switch (lead) {
    case 0xe0:
        return b >= 0xa0 && b <= 0xbf;
    case 0xed:
        return b >= 0x80 && b <= 0x9f;
    case 0xf0:
        return b >= 0x90 && b <= 0xbf;
    case 0xf4:
        return b >= 0x80 && b <= 0x8f;
    default:
        return b >= 0x80 && b <= 0xbf;
    }
}

bool continuation(unsigned char b)
{
    return b >= 0x80 && b <= 0xbf;
}

class Writer {
public:
    explicit Writer(qsizetype capacity) { m_out.reserve(capacity); }
    void byte(unsigned char b) { m_out.append(char(b)); }
    void bytes(const unsigned char *p, qsizetype n)
    {
        m_out.append(reinterpret_cast<const char *>(p), n);
    }
    void replacement() { m_out.append("\xef\xbf\xbd", 3); }
    void controlPicture(unsigned char c)
    {
        const unsigned char symbol[3]
            = {0xe2, 0x90, static_cast<unsigned char>(c == 0x7f ? 0xa1 : 0x80 + c)};
        bytes(symbol, 3);
    }
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
};

}  // namespace

QByteArray TextDecoder::decode(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const size_t size = size_t(bytes.size());
    if (m_heldSize == 0 && passes(data, size, false))
        return bytes;  // the common case: nothing to change, nothing copied
    // Valid UTF-8 without control characters, as most text in other scripts is, passes too.
    if (m_heldSize == 0 && passes(data, size, true) && QByteArrayView(bytes).isValidUtf8())
        return bytes;

    // Work on the held bytes and the new ones as one sequence.
    QByteArray joined;
    if (m_heldSize > 0) {
        joined.reserve(m_heldSize + bytes.size());
        joined.append(reinterpret_cast<const char *>(m_held), m_heldSize);
        joined.append(bytes);
        data = reinterpret_cast<const unsigned char *>(joined.constData());
        m_heldSize = 0;
    }
    const size_t n = joined.isEmpty() ? size : size_t(joined.size());

    Writer out(qsizetype(n + n / 8 + 16));
    size_t i = 0;
    while (i < n) {
        const unsigned char b = data[i];
        if (kPlain[b]) {
            size_t run = i + 1;
            while (run < n && kPlain[data[run]])
                ++run;
            out.bytes(data + i, qsizetype(run - i));
            i = run;
            continue;
        }
        if (b < 0x20 || b == 0x7f) {
            out.controlPicture(b);
            ++i;
            continue;
        }
        const int length = sequenceLength(b);
        if (length == 0) {
            out.replacement();
            ++i;
            continue;
        }
        // Take as much of the sequence as is valid.
        size_t valid = 1;
        while (valid < size_t(length) && i + valid < n) {
            const unsigned char next = data[i + valid];
            if (valid == 1 ? !validSecond(b, next) : !continuation(next))
                break;
            ++valid;
        }
        if (valid == size_t(length)) {
            out.bytes(data + i, length);
        } else if (i + valid == n) {
            // A valid start cut off by the end of the chunk: keep it for the next one.
            std::memcpy(m_held, data + i, valid);
            m_heldSize = int(valid);
        } else {
            out.replacement();  // the maximal ill-formed subpart
        }
        i += valid;
    }
    return out.take();
}

}  // namespace chat
