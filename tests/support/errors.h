// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dispatch.h"

#include <QStringList>

#include <functional>

// Records what would be shown in the standard error box while it lives, then puts the previous
// exception handler back. A test that looks at the box itself passes platform::showErrorBox as
// `show`, the application object's own handler.
class ErrorRecorder {
public:
    explicit ErrorRecorder(std::function<void(const QString &)> show = {});
    ~ErrorRecorder();
    ErrorRecorder(const ErrorRecorder &) = delete;
    ErrorRecorder &operator=(const ErrorRecorder &) = delete;

    QStringList messages;

private:
    platform::ExceptionHandler m_previous;
};
