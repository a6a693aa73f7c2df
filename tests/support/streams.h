// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QtGlobal>

#include <array>
#include <utility>
#include <vector>

// Byte streams that tests and benchmarks send, and how they compare what came out.

// `size` bytes of chat: numbered lines of 60 to 80 bytes, each ending in CR LF (the last one
// cut where the size ends).
QByteArray floodLines(qsizetype size);

// One piece of what a hostile or careless server sends, and what the log must show for it.
struct Token {
    QByteArray sent;
    QByteArray shown;
};

// Every kind of byte sequence the receive path treats in its own way. Each token is complete
// in itself (an ill-formed sequence carries the byte that ends it), so tokens may follow each
// other in any order; the kernel splits the stream at arbitrary points.
const std::vector<Token> &floodTokens();

// A flood of every kind of token: a few blocks of random tokens, mostly plain text as a chat
// carries, each block with what the log must show for it, sent in a pseudo-random order (the
// same every time): making gigabytes token by token would take longer than the test.
struct MixedFlood {
    explicit MixedFlood(qsizetype blockSize);

    // The order of the blocks: the index of each next one.
    class Order {
    public:
        int next()
        {
            m_state = m_state * 1103515245u + 12345u;
            return int((m_state >> 16) % kBlocks);
        }

    private:
        quint32 m_state = 1;
    };

    static constexpr int kBlocks = 16;
    // Each block as sent and as shown.
    std::array<std::pair<QByteArray, QByteArray>, kBlocks> blocks;
};

// `bytes`, divided by CHATCLIENT_SCALE_DOWN when that is set (under valgrind, which runs
// everything some fifty times slower).
qsizetype scaled(qsizetype bytes);
// A size a test's user may set: the whole number in the environment variable `variable`, else
// `fallback`, times `unit` (1 << 20 for a variable in MiB, 1 << 30 in GiB).
qint64 sizeFromEnvironment(const char *variable, qint64 fallback, qint64 unit);

// An incremental hash of a byte stream (BLAKE2b: five times as fast here as Qt's SHA-256).
class Digest {
public:
    void add(QByteArrayView bytes) { m_hash.addData(bytes); }
    QByteArray result() { return m_hash.result().toHex(); }

private:
    QCryptographicHash m_hash {QCryptographicHash::Blake2b_256};
};
