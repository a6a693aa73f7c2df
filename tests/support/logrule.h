// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

#include <cstring>

// The one oracle of the chat log's text: a test, benchmark or fuzz property that checks what
// the log holds after its entries compares with LogRule or expectedLog(), and writes no append
// rule of its own, so a change to the rule is made here and in LogText::appendEntry() only.
//
// The chat log's text as its append rule makes it, written out plainly for tests to compare
// with: CR LF, a lone LF and a lone CR in an entry are each one line break; an entry goes
// before a line break when the log is at a line start (empty or ending in a line break), else
// after one. Worked on bytes, so no conversion can drop or change a character
// (QString::fromUtf8 drops a leading U+FEFF). Only a header, so that the fuzz build, which has
// no test library, uses it too.
//
// One entry at a time, for logs too long to hold: add() hands `out` the pieces of text the
// entry (valid UTF-8) adds to the log, in order, each line break written as `lineBreak` (the
// log's text() has CR LF; what it stores has LF).
class LogRule {
public:
    explicit LogRule(QByteArrayView lineBreak = "\r\n")
        : m_break(lineBreak)
    {}

    template <class Out> void add(QByteArrayView entry, Out &&out)
    {
        const bool atLineStart = m_atLineStart;
        if (!atLineStart)
            out(m_break);
        const char *p = entry.data();
        const char *const end = p + entry.size();
        while (p < end) {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            const char *cr
                = static_cast<const char *>(std::memchr(p, '\r', size_t((lf ? lf : end) - p)));
            const char *brk = cr ? cr : lf;
            if (!brk) {
                out(QByteArrayView(p, end - p));
                break;
            }
            if (brk > p)
                out(QByteArrayView(p, brk - p));
            out(m_break);
            p = brk + (*brk == '\r' && brk + 1 < end && brk[1] == '\n' ? 2 : 1);
        }
        if (atLineStart)
            out(m_break);
        else
            m_atLineStart = entry.isEmpty() || entry.back() == '\n' || entry.back() == '\r';
    }

private:
    QByteArrayView m_break;
    bool m_atLineStart = true;  // the log is empty or ends in a line break
};

// The whole log made from `entries` (valid UTF-8), each line break as CR LF.
inline QByteArray expectedLog(const QByteArrayList &entries)
{
    QByteArray log;
    LogRule rule;
    for (const QByteArray &entry : entries)
        rule.add(entry, [&](QByteArrayView piece) { log += piece; });
    return log;
}
