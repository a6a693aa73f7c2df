// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QCryptographicHash>

// Byte streams that tests and benchmarks send, and how they compare what came out.

// `size` bytes of chat: numbered lines of 60 to 80 bytes, each ending in CR LF (the last one
// cut where the size ends).
QByteArray floodLines(qsizetype size);

// `bytes`, divided by CHATCLIENT_SCALE_DOWN when that is set (under valgrind, which runs
// everything some fifty times slower).
qsizetype scaled(qsizetype bytes);

// An incremental hash of a byte stream (BLAKE2b: five times as fast here as Qt's SHA-256).
class Digest {
public:
    void add(QByteArrayView bytes) { m_hash.addData(bytes); }
    QByteArray result() { return m_hash.result().toHex(); }

private:
    QCryptographicHash m_hash {QCryptographicHash::Blake2b_256};
};
