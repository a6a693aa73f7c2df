// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace platform {

// The base of every failure the platform reports. It carries the message shown to the user and
// the address of the code that raised it, which the start-up failure box names. A failure the
// system gave also carries its errno and, when a call answered with it, the call's name, so that
// code and tests tell failures apart by those and never by the message, whose wording is the
// box's alone.
class Exception : public std::exception {
public:
    // `api` is a string literal (or null: no call named).
    explicit Exception(QString message, int errorNumber = 0, const char *api = nullptr);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }
    virtual const char *className() const noexcept { return "Exception"; }
    const void *raisedAt() const noexcept { return m_raisedAt; }
    // The errno the failing call gave; 0 when no call failed (a refused setting, say).
    int errorNumber() const noexcept { return m_errorNumber; }
    // The failing call's name ("connect", "send"); empty when the error was not a call's answer
    // but came later from the event loop, or when no call failed.
    QString api() const { return m_api ? QString::fromLatin1(m_api) : QString(); }

private:
    QString m_message;
    QByteArray m_utf8;
    const void *m_raisedAt;
    int m_errorNumber;
    const char *m_api;
};

// Failures of the client socket and of the socket layer's start-up. A failed call carries its
// errno and its name; the box says "Windows socket error: %s (%d), on API '%s'" (or "Can't
// create new socket" for `socket`), with the errno's Windows Sockets number (socketErrorNumber).
// An error the socket reports later, "Asynchronous socket error %d", carries its errno and no
// name; a refused setting ("Can't change value while socket is active") carries neither.
class ESocketError : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "ESocketError"; }
};

// A system resource that could not be had: a timer (no errno: none is left), or room for the
// log, with the errno that says why (ENOSPC, EFBIG: LogArea::failure()) and the store's call
// that gave it ("pwrite", "sync_file_range", "pthread_create", "open", ...), whichever thread
// made it.
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "EOutOfResources"; }
};

}  // namespace platform
