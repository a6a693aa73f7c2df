// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// The properties the fuzz targets check, shared with the ordinary test that replays the seed
// corpus and every input the fuzzers once found failing. Each returns an empty string when the
// property holds, else what went wrong.
namespace properties {

// The receive path. `input` holds the cut points first (byte 0: how many, then two bytes for
// each), then the bytes the server sent; they are decoded chunk by chunk as the reads would
// bring them, and each chunk is appended to the chat log as one entry. Checks that
// - what is shown is what a reference reading of the received bytes gives: each well-formed
//   character as it is, each C0 control but TAB, LF and CR as its Control Picture (DEL as
//   U+2421), each maximal ill-formed subsequence as one U+FFFD;
// - where the stream is cut never changes what is shown, nor what waits for the next chunk;
// - the log's text is its entries put together by the log's append rule, and the conversion
//   the view shows it through keeps every character.
QString checkReceive(const uint8_t *input, size_t size);

// The address parser: platform::parseIPv4 accepts exactly four dot-separated decimal numbers
// of one to three ASCII digits, each at most 255, and gives their value; a value it gives
// round-trips through its dotted form. `input` is read as UTF-8, as Latin-1 and as UTF-16.
QString checkAddress(const uint8_t *input, size_t size);

// The reference reading of a received byte stream, written apart from the decoder from the
// table of well-formed UTF-8 byte sequences: the text shown, and the bytes of an unfinished
// character at the end, which wait for more.
struct Reading {
    QByteArray shown;
    QByteArray waiting;
};
Reading referenceReading(const QByteArray &bytes);

}  // namespace properties
