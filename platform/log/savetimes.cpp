// SPDX-License-Identifier: MIT
#include "platform/log/savetimes.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>

namespace platform {

// Finds where entries start within a save and makes the time text for each. The number of entries
// is fixed here, so ones appended later are left out, while the times are held by reference and
// must outlive this object. A mark from next() goes to textAt(), whose first call settles the date
// question for the whole save. Both answers it keeps are changed in const methods without a lock,
// so textAt() must not run on two threads at once.
SaveTimes::SaveTimes(const EntryTimes &times, qint64 end)
    : m_times(times)
    , m_count(times.countBelow(end))
{}

qint64 SaveTimes::next(qint64 from, qint64 to) const
{
    // The count of entries below `from` is also the index of the first at or after it: with starts
    // 0, 40 and 90, `from` 40 gives entry 1.
    const qint64 entry = m_times.countBelow(from);
    if (entry >= m_count)
        return -1;
    const qint64 start = m_times[entry].start;
    return start < to ? start : -1;
}

namespace {

constexpr qint64 kQuarterMs = 15 * 60 * 1000;
constexpr qint64 kDayMs = 24 * 3600 * 1000;

qint64 floorDiv(qint64 a, qint64 b)
{
    // Rounds down for a positive `b`, where plain division rounds towards zero: -1 over kDayMs
    // gives -1, not 0.
    return a / b - (a % b < 0 ? 1 : 0);
}

}  // namespace

QByteArray SaveTimes::textAt(qint64 mark) const
{
    const qint64 msecs = m_times[m_times.entryAt(mark)].msecs;
    const bool dates = withDates();
    if (const qint64 quarter = floorDiv(msecs, kQuarterMs); quarter != m_quarter) {
        m_quarter = quarter;
        m_offset
            = qint64(QDateTime::fromMSecsSinceEpoch(quarter * kQuarterMs).offsetFromUtc()) * 1000;
    }
    return localPrefix(msecs + m_offset, dates);
}

bool SaveTimes::withDates() const
{
    if (!m_withDates) {
        qint64 earliest = 0;
        qint64 latest = 0;
        for (qint64 i = 0; i < m_count; ++i) {
            const qint64 msecs = m_times[i].msecs;
            // Times need not rise from entry to entry, so both extremes are sought. With no
            // entries both stay 0 and no date is shown.
            earliest = i == 0 ? msecs : std::min(earliest, msecs);
            latest = i == 0 ? msecs : std::max(latest, msecs);
        }
        m_withDates = QDateTime::fromMSecsSinceEpoch(earliest).date()
            != QDateTime::fromMSecsSinceEpoch(latest).date();
    }
    return *m_withDates;
}

QByteArray SaveTimes::prefix(qint64 msecs, bool withDate)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs);
    return localPrefix(msecs + qint64(local.offsetFromUtc()) * 1000, withDate);
}

QByteArray SaveTimes::localPrefix(qint64 localMsecs, bool withDate)
{
    const qint64 day = floorDiv(localMsecs, kDayMs);
    const QDate date = QDate(1970, 1, 1).addDays(day);
    // Rounding down keeps this within 0 to 86399999, also before 1970.
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(localMsecs - day * kDayMs));
    char text[96];
    const int length = withDate
        ? std::snprintf(text, sizeof text, "[%04d-%02d-%02d %02d:%02d:%02d] ", date.year(),
                        date.month(), date.day(), time.hour(), time.minute(), time.second())
        : std::snprintf(text, sizeof text, "[%02d:%02d:%02d] ", time.hour(), time.minute(),
                        time.second());
    return QByteArray(text, length);
}

}  // namespace platform
