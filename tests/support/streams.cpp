// SPDX-License-Identifier: MIT
#include "support/streams.h"

#include <random>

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

qint64 sizeFromEnvironment(const char *variable, qint64 fallback, qint64 unit)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue(variable, &ok);
    return (ok && n > 0 ? n : fallback) * unit;
}

const std::vector<Token> &floodTokens()
{
    static const std::vector<Token> all = {
        {"plain words ", "plain words "},
        {"<b>markup</b>", "<b>markup</b>"},
        {"\r\n", "\r\n"},
        {"\n", "\n"},
        {"\r", "\r"},
        {"\t", "\t"},
        {"\xc3\xa9", "\xc3\xa9"},  // é
        {"\xe2\x82\xac", "\xe2\x82\xac"},  // €
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // an emoji, four bytes
        {"\xe2\x80\xae", "\xe2\x80\xae"},  // a right-to-left override, shown as it is
        {QByteArray(1, '\0'), "\xe2\x90\x80"},  // zero byte: its Control Picture
        {"\x1b", "\xe2\x90\x9b"},  // ESC
        {"\x07", "\xe2\x90\x87"},  // BEL
        {"\x7f", "\xe2\x90\xa1"},  // DEL
        {"\xff", "\xef\xbf\xbd"},  // never valid
        {"\x80", "\xef\xbf\xbd"},  // a lone continuation byte
        {"\xc3"
         "A",
         "\xef\xbf\xbd"
         "A"},  // a two-byte character cut short
        {"\xe2\x82"
         "x",
         "\xef\xbf\xbd"
         "x"},  // a three-byte character cut short: one replacement for the two bytes
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // an overlong form
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
    };
    return all;
}

MixedFlood::MixedFlood(qsizetype blockSize)
{
    std::mt19937 random {20260101};
    const auto &all = floodTokens();
    for (auto &[sent, shown] : blocks) {
        while (sent.size() < blockSize) {
            const Token &t = random() % 4 ? all[0] : all[random() % all.size()];
            sent += t.sent;
            shown += t.shown;
        }
    }
}
