// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

namespace chat {

// Turns the bytes a connection receives into text that is safe to show, as UTF-8:
// - valid UTF-8 passes unchanged;
// - each maximal ill-formed subsequence becomes U+FFFD;
// - C0 control characters other than TAB, LF and CR become their Control Pictures symbol
//   (U+2400 + code), and DEL becomes U+2421, so nothing received is invisible or acts on the
//   display;
// - a character split across two chunks waits for the rest of it: its first bytes are held
//   back and shown with the next chunk.
// One decoder belongs to one connection; reset() it for the next.
class TextDecoder {
public:
    QByteArray decode(const QByteArray &bytes);
    void reset() { m_heldSize = 0; }
    // Bytes of an unfinished character waiting for the next chunk.
    int held() const { return m_heldSize; }

private:
    unsigned char m_held[4] = {};
    int m_heldSize = 0;
};

}  // namespace chat
