// SPDX-License-Identifier: MIT
#include "support/streams.h"

#include <QtGlobal>

QByteArray floodLines(qsizetype size)
{
    QByteArray flood;
    flood.reserve(size);
    for (int i = 0; flood.size() < size; ++i) {
        QByteArray line = "line " + QByteArray::number(i) + ' ';
        const int length = 58 + i % 21;
        while (line.size() < length)
            line += char('a' + line.size() % 26);
        line += "\r\n";
        flood += line.left(size - flood.size());
    }
    return flood;
}

qsizetype scaled(qsizetype bytes)
{
    bool ok = false;
    const int divisor = qEnvironmentVariableIntValue("CHATCLIENT_SCALE_DOWN", &ok);
    return ok && divisor > 1 ? bytes / divisor : bytes;
}
