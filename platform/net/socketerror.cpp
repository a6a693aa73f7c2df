// SPDX-License-Identifier: MIT
#include "platform/net/socketerror.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace platform {
namespace {

// Words socket failures in the Windows style from a Linux errno, for the ESocketError exceptions
// that the client socket throws. A message takes its number from the table below and, when it
// names an API call, its text from the system's own description of the errno. The functions keep
// no state, and the errno is passed in, so a caller must save it before another system call can
// change it.
struct ErrnoNumber {
    int posix;
    int wsa;
};

// Mapped by name: Linux numbers its errno values differently from the BSD numbers that the
// Windows Sockets numbers were made from (10000 plus the BSD number).
constexpr ErrnoNumber kNumbers[] = {
    {EINTR, 10004},           {EBADF, 10009},        {EACCES, 10013},
    {EFAULT, 10014},          {EINVAL, 10022},       {EMFILE, 10024},
    {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},  {EALREADY, 10037},
    {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},        {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},   {ENOBUFS, 10055},
    {EISCONN, 10056},         {ENOTCONN, 10057},     {ESHUTDOWN, 10058},
    {EPIPE, 10058},           {ETOOMANYREFS, 10059}, {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {ELOOP, 10062},        {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},
    {EUSERS, 10068},          {EDQUOT, 10069},       {ESTALE, 10070},
    {EREMOTE, 10071},
};

}  // namespace

// The first match wins. EAGAIN has no row but equals EWOULDBLOCK on Linux, so it gives 10035.
int socketErrorNumber(int posixErrno)
{
    for (const ErrnoNumber &n : kNumbers) {
        if (n.posix == posixErrno)
            return n.wsa;
    }
    // An errno without a row keeps its Linux number: ENOENT stays 2.
    return posixErrno;
}

QString socketErrorText(int posixErrno)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which need not be in the buffer.
    const char *text = strerror_r(posixErrno, buffer, sizeof buffer);
    // Copies the text, so the result outlives the buffer.
    QString result = QString::fromLocal8Bit(text);
    qsizetype end = result.size();
    // Trailing blanks, line ends and full stops go, since the message continues after the text;
    // one made only of these becomes empty.
    while (end > 0) {
        const QChar c = result.at(end - 1);
        if (c != u' ' && c != u'\r' && c != u'\n' && c != u'.')
            break;
        --end;
    }
    result.truncate(end);
    return result;
}

// A refused connect, with English system texts, reads "Windows socket error: Connection refused
// (10061), on API 'connect'".
QString socketApiErrorMessage(int posixErrno, const char *api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(socketErrorText(posixErrno))
        .arg(socketErrorNumber(posixErrno))
        .arg(QLatin1StringView(api));
}

QString asyncSocketErrorMessage(int posixErrno)
{
    return QStringLiteral("Asynchronous socket error %1").arg(socketErrorNumber(posixErrno));
}

// A null `api` marks an error the socket reported by itself, so the message has only the number.
QString socketErrorMessage(int posixErrno, const char *api)
{
    return api ? socketApiErrorMessage(posixErrno, api) : asyncSocketErrorMessage(posixErrno);
}

}  // namespace platform
