// SPDX-License-Identifier: MIT
// Saving a 4 GiB log through the log's own save (TLogSaveDialog::save, what the file dialog
// starts), with the longest pause of a 10 ms timer while it runs; against cp of the saved file,
// a 4 GiB file on the same file system, in the same run. The save ends with the file on the
// disk (it is flushed before it takes its name), so cp's copy is timed to the disk too, with
// sync on it; cp alone, which leaves the copy in memory, is reported beside it. Both read a
// source that is not in memory: the log's file drops what the disk has, and the saved file is
// dropped from memory before cp reads it. The loop's longest gap with nothing to do, over as long
// as the save took, shows what the machine's load alone gives.

#include "bench.h"
#include "platform/log/logsavedialog.h"
#include "support/loopwatch.h"
#include "support/shownlog.h"
#include "support/streams.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kLogBytes = qint64(4) << 30;

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Drops a file's pages from memory, once the disk has them.
void dropFromMemory(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

bool run(const QString &program, const QStringList &args)
{
    return QProcess::execute(program, args) == 0;
}

}  // namespace

int runSave()
{
    ShownLog log(449, 209);
    const QByteArray lines = floodLines(qint64(1) << 20);
    while (log.content().size() < kLogBytes)
        log.appendLine(QByteArrayView(lines));
    // Beside the log's own file: the same file system.
    const QByteArray tmp = qgetenv("TMPDIR");
    QTemporaryDir folder((tmp.isEmpty() ? u"/var/tmp"_s : QString::fromLocal8Bit(tmp))
                         + u"/chatclient-bench-save-XXXXXX"_s);
    if (!folder.isValid())
        qFatal("no folder for the saved files");
    const QString saved = folder.filePath(u"saved.txt"_s);
    const QString copied = folder.filePath(u"copied.txt"_s);
    // The store hands its last steps to its file a little after they are written.
    for (int i = 0; i < 200 && log.content().inFile() < log.content().size() - (8 << 20); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    platform::TLogSaveDialog &saver = log.saveDialog();
    bool saving = false;
    LoopWatch gaps(10, [&saving] { return saving; });
    QApplication::processEvents();
    saving = true;
    const auto t0 = Clock::now();
    saver.save(saved);
    while (saver.saving())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double saveSeconds = seconds(t0);
    saving = false;
    if (QFileInfo(saved).size() != log.content().size())
        qFatal("the save wrote %lld bytes of %lld", QFileInfo(saved).size(), log.content().size());
    const double mib = double(log.content().size()) / (1 << 20);

    // The loop's longest gap over as long again with nothing to do: what the machine's load
    // alone gives.
    double idleGap = 0;
    {
        const LoopWatch idle(10);
        const auto idleFrom = Clock::now();
        while (seconds(idleFrom) < saveSeconds)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        idleGap = idle.longestGapMs();
    }

    dropFromMemory(saved);
    const auto t1 = Clock::now();
    if (!run(u"cp"_s, {saved, copied}))
        qFatal("cp failed");
    const double cpSeconds = seconds(t1);
    if (!run(u"sync"_s, {copied}))
        qFatal("sync failed");
    const double cpSyncSeconds = seconds(t1);

    result("save_mib_per_s", mib / saveSeconds);
    result("cp_sync_mib_per_s", mib / cpSyncSeconds);
    result("cp_mib_per_s", mib / cpSeconds);
    result("save_gap_ms", gaps.longestGapMs());
    result("idle_gap_ms", idleGap);
    return 0;
}
