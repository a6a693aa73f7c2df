// SPDX-License-Identifier: MIT
#pragma once

#include "platform/log/logmemo.h"

#include <QTest>

// Whether the log has drawn a frame since its last entry came, watched from the moment this is
// made (it binds the log's OnAppend and OnFrame, and lets them go when it goes). A test that
// looks at what the log shows waits for that frame, not for a time. Only a header, like
// shownlog.h.
class FrameWatch {
public:
    explicit FrameWatch(platform::TLogMemo &log)
        : m_log(log)
    {
        log.OnAppend.bind([this](QObject *) { m_drawn = false; });
        log.OnFrame.bind([this](QObject *) { m_drawn = true; });
    }
    ~FrameWatch()
    {
        m_log.OnAppend.bind(nullptr);
        m_log.OnFrame.bind(nullptr);
    }
    FrameWatch(const FrameWatch &) = delete;
    FrameWatch &operator=(const FrameWatch &) = delete;

    // Runs the event loop until the log has drawn a frame since its last entry. False when none
    // came within `timeoutMs`.
    bool waitDrawn(int timeoutMs = 5000)
    {
        return QTest::qWaitFor([this] { return m_drawn; }, timeoutMs);
    }

private:
    platform::TLogMemo &m_log;
    bool m_drawn = false;
};
