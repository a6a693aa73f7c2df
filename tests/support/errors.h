// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"

#include <QList>
#include <QMetaType>
#include <QStringList>

#include <functional>

// A failure as a test knows it: its class, the errno and the name of the call that gave it
// (platform::Exception). Two are the same when those are; the message counts only for a
// failure that no call gave (errno 0), which its text alone tells apart. The box's wording of
// a number and a call is tested once, where it is made (tst_platform).
struct Raised {
    QByteArray className;
    int errorNumber = 0;
    QString api;
    QString message;

    friend bool operator==(const Raised &a, const Raised &b)
    {
        return a.className == b.className && a.errorNumber == b.errorNumber && a.api == b.api
            && (a.errorNumber != 0 || a.message == b.message);
    }
};
Q_DECLARE_METATYPE(Raised)

// "ESocketError errno 104 (Connection reset by peer) api 'send'", for a test's failure message.
QByteArray describe(const Raised &raised);
// For QCOMPARE.
char *toString(const Raised &raised);

// ESocketError from the call `api` with `errorNumber`, or with no api, one the socket reported
// later from the event loop.
Raised socketError(int errorNumber, const char *api = nullptr);
// ESocketError that no call gave, known by its text.
Raised socketRefusal(const QString &message);
// EOutOfResources with `errorNumber`, from the call `api` when one is named.
Raised outOfResources(int errorNumber, const char *api = nullptr);

// Records what would be shown in the standard error box while it lives, then puts the previous
// exception handler back. A test that looks at the box itself passes platform::showErrorBox as
// `show`, the application object's own handler.
class ErrorRecorder {
public:
    explicit ErrorRecorder(std::function<void(const QString &)> show = {});
    ~ErrorRecorder();
    ErrorRecorder(const ErrorRecorder &) = delete;
    ErrorRecorder &operator=(const ErrorRecorder &) = delete;

    // The boxes' texts, and the failures they told of, in order.
    QStringList messages;
    QList<Raised> raised;

private:
    platform::ExceptionHandler m_previous;
};
