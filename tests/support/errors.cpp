// SPDX-License-Identifier: MIT
#include "support/errors.h"

ErrorRecorder::ErrorRecorder(std::function<void(const QString &)> show)
{
    m_previous = platform::setExceptionHandler(
        [this, show = std::move(show)](const platform::Exception &e) {
            messages << e.message();
            if (show)
                show(e.message());
        });
}

ErrorRecorder::~ErrorRecorder()
{
    platform::setExceptionHandler(m_previous);
}
