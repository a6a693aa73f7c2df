// SPDX-License-Identifier: MIT
#pragma once

#include "platform/log/entrytimes.h"
#include "platform/log/logsave.h"

#include <QByteArray>

#include <limits>
#include <optional>

namespace platform {

// What a save adds while Show Times is on: each entry's first line after when it arrived,
// "[HH:MM:SS] " in local time, or "[YYYY-MM-DD HH:MM:SS] " when the entries saved arrived on
// more than one day. The rest of the text is as without it. Asked on the save's thread, which
// reads the entries below the count there was when the save began.
class SaveTimes : public SaveMarks {
public:
    // For a save of the text's first `end` bytes.
    SaveTimes(const EntryTimes &times, qint64 end);

    qint64 next(qint64 from, qint64 to) const override;
    QByteArray textAt(qint64 mark) const override;

    // The prefix for an entry that arrived at `msecs`, with its date or without.
    static QByteArray prefix(qint64 msecs, bool withDate);
    // The same for a local time given as milliseconds since 1970 in the local calendar.
    static QByteArray localPrefix(qint64 localMsecs, bool withDate);

private:
    // Whether the entries saved arrived on more than one local day; worked out at the first
    // mark, on the save's thread, in one pass over the times.
    bool withDates() const;

    const EntryTimes &m_times;
    qint64 m_count;  // the entries that start below the save's end
    mutable std::optional<bool> m_withDates;
    // The offset of local time from UTC over the quarter of an hour (UTC) of the last mark:
    // the local time of each entry without asking the system for the time zone each time.
    // Offsets change only at whole quarters of an hour.
    mutable qint64 m_quarter = std::numeric_limits<qint64>::min();
    mutable qint64 m_offset = 0;
};

}  // namespace platform
