// SPDX-License-Identifier: MIT
// Finding in a large log through the find dialog: a 1 GiB log whose only match lies near its
// start, searched backward from its end, once matching case and once by case folding, with the
// longest pause of a 10 ms timer while the search runs; the C library's memmem over the same
// bytes, in one call, is the baseline.

#include "bench.h"
#include "platform/log/logfinddialog.h"
#include "support/loopwatch.h"
#include "support/shownlog.h"
#include "support/streams.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include <cstring>

namespace {

constexpr qint64 kLogBytes = qint64(1) << 30;

double searchOnce(platform::TLogMemo &log, platform::TLogFindDialog &dialog, bool matchCase,
                  double &longestGap)
{
    dialog.findChild<QCheckBox *>()->setChecked(matchCase);
    dialog.findChild<QLineEdit *>()->setText(matchCase ? QStringLiteral("kumquat")
                                                       : QStringLiteral("KumQuat"));
    log.setSelection(log.content().size(), log.content().size());
    QApplication::processEvents();
    bool searching = false;
    LoopWatch gaps(10, [&searching] { return searching; });
    searching = true;
    const auto t0 = Clock::now();
    dialog.findNext(true);
    while (dialog.status().startsWith(QStringLiteral("Searching")))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    searching = false;
    if (log.selectedText().compare(QStringLiteral("kumquat"), Qt::CaseInsensitive) != 0)
        qFatal("the search found %s", qPrintable(log.selectedText()));
    longestGap = std::max(longestGap, gaps.longestGapMs());
    return double(log.content().size() - log.anchorPosition()) / (1 << 20) / seconds;
}

}  // namespace

int runSearch()
{
    ShownLog log(449, 209);
    log.appendLine(QByteArrayView("an early line with the word kumquat in it"));
    const QByteArray lines = floodLines(qint64(1) << 20);
    while (log.content().size() < kLogBytes)
        log.appendLine(QByteArrayView(lines));
    platform::TLogFindDialog dialog(&log);
    dialog.open();
    // The first pass maps the log's pages in (they are in the page cache, not yet in this
    // process's page tables); its rate is reported apart.
    double coldGap = 0;
    result("cold_mib_per_s", searchOnce(log, dialog, false, coldGap));
    double caseGap = 0;
    double foldGap = 0;
    result("case_mib_per_s", searchOnce(log, dialog, true, caseGap));
    result("fold_mib_per_s", searchOnce(log, dialog, false, foldGap));
    // A needle the log lacks, so that memmem reads all of it.
    const auto t0 = Clock::now();
    const void *found = ::memmem(log.content().data(), size_t(log.content().size()), "kumquaz", 7);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (found)
        qFatal("memmem found what is not there");
    result("memmem_mib_per_s", double(log.content().size()) / (1 << 20) / seconds);
    result("cold_gap_ms", coldGap);
    result("case_gap_ms", caseGap);
    result("fold_gap_ms", foldGap);
    return 0;
}
