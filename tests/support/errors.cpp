// SPDX-License-Identifier: MIT
#include "support/errors.h"

#include <cstring>

// Builds the failures a test expects, prints them, and records those that really occur.
// ErrorRecorder takes over the platform's exception handler and turns each exception into a Raised
// to compare with an expected one. Its destructor restores the handler it found, so nested
// recorders must go in reverse order of creation.
QByteArray describe(const Raised &raised)
{
    QByteArray text = raised.className + " errno " + QByteArray::number(raised.errorNumber) + " ("
        + std::strerror(raised.errorNumber) + ") api '" + raised.api.toUtf8() + '\'';
    if (raised.errorNumber == 0)
        text += ": \"" + raised.message.toUtf8() + '"';
    return text;
}

char *toString(const Raised &raised)
{
    // Qt Test frees this string with delete[], which matches qstrdup's allocation.
    return qstrdup(describe(raised).constData());
}

Raised socketError(int errorNumber, const char *api)
{
    return {"ESocketError", errorNumber, QString::fromLatin1(api), {}};
}

Raised socketRefusal(const QString &message)
{
    return {"ESocketError", 0, {}, message};
}

Raised outOfResources(int errorNumber, const char *api)
{
    return {"EOutOfResources", errorNumber, QString::fromLatin1(api), {}};
}

ErrorRecorder::ErrorRecorder(std::function<void(const QString &)> show)
{
    m_previous = platform::setExceptionHandler(
        [this, show = std::move(show)](const platform::Exception &e) {
            messages << e.message();
            raised << Raised {e.className(), e.errorNumber(), e.api(), e.message()};
            if (show)
                show(e.message());
        });
}

ErrorRecorder::~ErrorRecorder()
{
    platform::setExceptionHandler(m_previous);
}
