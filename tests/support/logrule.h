// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayList>

// The chat log's text as its append rule makes it from `entries` (valid UTF-8), written out
// plainly for tests to compare with: CR LF, a lone LF and a lone CR in an entry are each one
// line break; an entry goes before a line break when the log is at a line start (empty or
// ending in a line break), else after one; every line break is CR LF. Worked on bytes, so no
// conversion can drop or change a character (QString::fromUtf8 drops a leading U+FEFF).
// Only a header, so that the fuzz build, which has no test library, uses it too.
inline QByteArray expectedLog(const QByteArrayList &entries)
{
    QByteArray log;
    for (QByteArray text : entries) {
        text.replace("\r\n", "\n");
        text.replace('\r', '\n');
        text.replace("\n", "\r\n");
        const bool atLineStart = log.isEmpty() || log.endsWith('\n');
        log += atLineStart ? text + "\r\n" : "\r\n" + text;
    }
    return log;
}
