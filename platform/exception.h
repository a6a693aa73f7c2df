// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace platform {

// The base of every failure the platform reports. It carries the message shown to the user and
// the address of the code that raised it, which the start-up failure box names.
class Exception : public std::exception {
public:
    explicit Exception(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }
    virtual const char *className() const noexcept { return "Exception"; }
    const void *raisedAt() const noexcept { return m_raisedAt; }

private:
    QString m_message;
    QByteArray m_utf8;
    const void *m_raisedAt;
};

// Failures of the client socket and of the socket layer's start-up.
class ESocketError : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "ESocketError"; }
};

// A system resource (such as a timer) that could not be had.
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "EOutOfResources"; }
};

}  // namespace platform
