// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace platform {

// The classic Windows Sockets number for a POSIX errno, as users and peers know them
// (10061 for a refused connection). An errno without one passes through unchanged.
int socketErrorNumber(int posixErrno);

// The system's text for errno, with trailing blanks, line breaks and full stops removed.
QString socketErrorText(int posixErrno);

// "Windows socket error: %s (%d), on API '%s'"
QString socketApiErrorMessage(int posixErrno, const char *api);

// "Asynchronous socket error %d"
QString asyncSocketErrorMessage(int posixErrno);

// The box's text for a socket error: socketApiErrorMessage() for the failure of the call `api`,
// asyncSocketErrorMessage() for an error the socket reported later (`api` null).
QString socketErrorMessage(int posixErrno, const char *api);

}  // namespace platform
