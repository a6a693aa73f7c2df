// SPDX-License-Identifier: MIT
// The real window when its log's file cannot grow. Each fault is made for real: the process's
// file size limit (ulimit -f) makes the log's file refuse to grow, as a full disk does; a small
// file system filled up (smallfs.sh) is a full disk; a pids cgroup at the process's thread count
// (pidscg.sh) leaves the log no thread to copy its text to the file. No byte may be lost and
// the process must not die: the error box says why, once; the log keeps in memory what the file
// cannot take, up to a bound, and then stops reading, so the server's sends wait; and when the
// fault is gone the next tick of the clock goes on reading.

#include "support/errors.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/streams.h"
#include "support/testwindow.h"

#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include "platform/log/logarea.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <functional>
#include <thread>

namespace {

// Whether the log holds the flood: the same bytes with every CR and LF taken out of both. The
// log turns each line break into one LF and adds a break at the end of each entry, and where
// the kernel cuts the stream into entries is its own affair. The first difference goes to
// `where`, as "log offset / flood offset".
bool sameButBreaks(QByteArrayView log, QByteArrayView flood, QByteArray &where)
{
    qsizetype i = 0;
    qsizetype j = 0;
    for (;;) {
        while (i < log.size() && (log[i] == '\r' || log[i] == '\n'))
            ++i;
        while (j < flood.size() && (flood[j] == '\r' || flood[j] == '\n'))
            ++j;
        if (i == log.size() || j == flood.size() || log[i] != flood[j])
            break;
        ++i;
        ++j;
    }
    where = QByteArray::number(i) + " / " + QByteArray::number(j);
    return i == log.size() && j == flood.size();
}

// While set, every other FIONREAD on the GUI thread says at most 64 bytes, the next the truth:
// the socket then holds more at a read than it said when the log made room for it, as it does
// whenever data arrives between the two.
std::atomic<bool> g_shortFionread {false};
std::thread::id g_guiThread;

// The anonymous memory this process holds, in KiB: the log's text that is not in its file.
long anonymousKiB()
{
    return statusKiB("RssAnon:");
}

// Under AddressSanitizer the anonymous memory is mostly the sanitizer's (its shadow, and the
// freed blocks it holds back), so the bounds are told but not checked there.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kBoundedAnonymous = false;
#else
constexpr bool kBoundedAnonymous = true;
#endif

// Floods the real window with `floodBytes` from `address` while a fault, made by `start` once
// the window and the server are up, keeps its log's file from growing; `end` takes the fault
// away. The log must show at least `fits`, say why once (`error` from the call `api`), stop
// reading at a bound, its memory bounded alike, and, the fault gone, show every byte.
enum class File { FromTheStart, Later };

void floodThroughAFault(const char *address, int error, const char *api, qint64 fits,
                        const std::function<bool()> &start, const std::function<void()> &end,
                        qsizetype floodBytes = qsizetype(96) << 20, File file = File::FromTheStart)
{
    const QByteArray flood = floodLines(floodBytes);

    ErrorRecorder errors;
    std::atomic<qsizetype> sent {0};
    // Made before the window, so that the window, going first, releases a server held up.
    ThreadedServer server(address);
    QVERIFY2(server.listening(), server.error());
    const int files = namelessFiles();
    TestWindow window;
    QVERIFY(window.exposed());
    TForm1 &form = *window;
    if (file == File::FromTheStart && namelessFiles() == files)
        QSKIP("no temporary file for the log here");
    QCOMPARE(namelessFiles() > files, file == File::FromTheStart);

    server.serveOne([&](int fd) {
        for (qsizetype at = 0; at < flood.size(); at += 64 << 10) {
            const qsizetype n = std::min<qsizetype>(64 << 10, flood.size() - at);
            if (!sendAll(fd, flood.constData() + at, size_t(n)))
                break;
            sent += n;
        }
        ::close(fd);
    });
    // The fault comes once every thread of the test is there (the server's among them).
    QVERIFY(start());
    const long anonymousBefore = anonymousKiB();
    window.startConnecting(QString::fromLatin1(address), server.port());

    // The log says so once, as soon as its file cannot grow; it goes on in memory to a bound
    // and stops there.
    QVERIFY(pumpUntil([&] { return !errors.messages.isEmpty(); }, 30000));
    QCOMPARE(errors.raised, QList<Raised> {outOfResources(error, api)});
    qint64 stopped = -1;
    for (int i = 0; i < 20 && std::exchange(stopped, form.Memo1->content().size()) != stopped; ++i)
        pumpFor(1500);
    // Two ticks later: still waiting, nothing more read, the server held up, no second box.
    pumpFor(2500);
    QCOMPARE(form.Memo1->content().size(), stopped);
    constexpr qint64 kStep = platform::LogArea::kStep;
    constexpr qint64 kMaxInMemory = platform::LogArea::kMaxInMemory;
    const qint64 anonymousStopped = (anonymousKiB() - anonymousBefore) << 10;
    qInfo("stopped at %lld bytes of text, %lld more anonymous memory than before the flood",
          stopped, qint64(anonymousStopped));
    QVERIFY2(stopped >= fits, qPrintable(QString::number(stopped)));
    QVERIFY2(stopped <= fits + kMaxInMemory + 40 * kStep, qPrintable(QString::number(stopped)));
    // What the file does not have is in memory, and no more than the bound, with the steps on
    // their way to the file as it failed: the text's, and the line index's and the window's
    // own beside them.
    QVERIFY2(!kBoundedAnonymous || anonymousStopped <= kMaxInMemory + 56 * kStep,
             qPrintable(QString::number(anonymousStopped)));
    QVERIFY(form.client1->active());
    QVERIFY2(sent < flood.size(), qPrintable(QString::number(qlonglong(sent))));
    QCOMPARE(errors.messages.size(), 1);

    // The fault gone: the next tick goes on reading, and every byte arrives.
    end();
    QVERIFY(pumpUntil([&] { return !form.client1->active(); }, 120000));
    server.join();
    g_shortFionread = false;
    QCOMPARE(qsizetype(sent), flood.size());
    const platform::LogText &log = form.Memo1->content();
    // The steps kept in memory went to the file, and their memory with them.
    const auto anonymousAfter = [&] { return (anonymousKiB() - anonymousBefore) << 10; };
    QTRY_VERIFY2_WITH_TIMEOUT(!kBoundedAnonymous || anonymousAfter() <= kMaxInMemory,
                              qPrintable(QString::number(anonymousAfter())), 10000);
    qInfo("all %lld bytes in; %lld more anonymous memory than before the flood", log.size(),
          qint64(anonymousAfter()));
    QVERIFY(namelessFiles() > files);
    QByteArray where;
    QVERIFY2(sameButBreaks({log.data(), log.size()}, flood, where), where.constData());
    QCOMPARE(errors.messages.size(), 1);
}

// Writes `value` to a cgroup's control file.
bool writeControl(const QByteArray &path, const QByteArray &value)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, value.constData(), size_t(value.size())) == value.size();
    ::close(fd);
    return written;
}

// What a cgroup's control file reads.
QByteArray readControl(const QByteArray &path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

}  // namespace

// FIONREAD as the test makes it answer (g_shortFionread); every other request as the system's.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    const int result = real(fd, request, argument);
    static std::atomic<unsigned> calls {0};
    if (result == 0 && request == FIONREAD && g_shortFionread
        && std::this_thread::get_id() == g_guiThread && calls++ % 2 == 0) {
        int *pending = static_cast<int *>(argument);
        *pending = std::min(*pending, 64);
    }
    return result;
}

class tst_DiskFull : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { g_guiThread = std::this_thread::get_id(); }
    void stopsReadingWhileTheLogCannotGrowAndLosesNothing_data();
    void stopsReadingWhileTheLogCannotGrowAndLosesNothing();
    void resumesWhenRoomIsMadeOnAFullDisk_data();
    void resumesWhenRoomIsMadeOnAFullDisk();
    void goesOnWhenTheCopyingThreadCanStart();
    void goesOnWhenThereIsAPlaceForTheFile();
};

void tst_DiskFull::stopsReadingWhileTheLogCannotGrowAndLosesNothing_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::newRow("32 MiB") << qint64(32 << 20);
    // Smaller than a read's room, three times what waits: what fits is shown all the same.
    QTest::newRow("1 MiB") << qint64(1 << 20);
}

void tst_DiskFull::stopsReadingWhileTheLogCannotGrowAndLosesNothing()
{
    QFETCH(qint64, limit);
    ResourceLimit fileSize(RLIMIT_FSIZE, rlim_t(limit));
    floodThroughAFault(
        "127.0.0.82", EFBIG, "pwrite", limit, [&] { return fileSize.set(); },
        [&] { fileSize.lift(); });
}

void tst_DiskFull::resumesWhenRoomIsMadeOnAFullDisk_data()
{
    QTest::addColumn<bool>("shortFionread");
    QTest::newRow("the socket's count as it is") << false;
    // Data arrives between the count the log's room is made for and the read: what is read
    // is only what there is room for, and never dropped.
    QTest::newRow("more at the read than counted") << true;
}

// A full disk for real: the log's file system (smallfs.sh) filled but for kLeft, then emptied
// while the flood waits. The log's file takes what the free room holds: its text fills it but
// for the line index's share (four bytes a line: lines of about 70 bytes, and entries of 64
// where the socket says less), not room set aside for a line index of a line a byte.
void tst_DiskFull::resumesWhenRoomIsMadeOnAFullDisk()
{
    QFETCH(bool, shortFionread);
    const QByteArray dir = qgetenv("CHATCLIENT_SMALLFS");
    if (dir.isEmpty())
        QSKIP("no small file system for the log (smallfs.sh makes one)");
    const QByteArray filler = dir + "/filler";
    const auto removeFiller = qScopeGuard([&] { ::unlink(filler.constData()); });
    constexpr qint64 kLeft = 16 << 20;
    const auto fill = [&] {
        struct statvfs fs {};
        if (::statvfs(dir.constData(), &fs) != 0)
            return false;
        const qint64 room = qint64(fs.f_bavail) * qint64(fs.f_frsize) - kLeft;
        const int fd = ::open(filler.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        const bool filled = fd >= 0 && ::posix_fallocate(fd, 0, off_t(room)) == 0;
        if (fd >= 0)
            ::close(fd);
        g_shortFionread = shortFionread;
        return filled;
    };
    const auto makeRoom = [&] {
        // The text's file is the larger of the log's two.
        const QList<qint64> sizes = namelessFilesOnDisk();
        const qint64 inFile = sizes.isEmpty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
        ::unlink(filler.constData());
        qInfo("the log's text file holds %lld bytes of the %lld the disk had free", inFile, kLeft);
        QVERIFY2(inFile >= kLeft * 3 / 4, qPrintable(QString::number(inFile)));
    };
    floodThroughAFault("127.0.0.83", ENOSPC, "pwrite", kLeft * 3 / 4, fill, makeRoom);
}

// A pids cgroup (pidscg.sh) that holds no more tasks than the process has: the log's thread
// that copies its text to the file cannot start, as in a container or a service with a task
// limit. The log keeps its text in memory to the bound, says so once, and goes on once the
// limit is lifted, every byte of a flood of several times the bound in it.
void tst_DiskFull::goesOnWhenTheCopyingThreadCanStart()
{
    const QByteArray group = qgetenv("CHATCLIENT_PIDSCG");
    if (group.isEmpty())
        QSKIP("no pids cgroup for the test (pidscg.sh makes one)");
    const QByteArray max = group + "/pids.max";
    // NOTE: Qt's raster engine fills large areas on the global thread pool and waits for every
    // part; a part handed to a pool thread that could not start never runs, and the paint
    // waits for good. The pool's threads are all made first and kept, as a program that has
    // run a while has them, so that the limit falls on the log's thread alone. (Qt 6.6 and
    // later fill on a pool of Qt Gui's own, which tests/reliability/CMakeLists.txt turns off.)
    QThreadPool &pool = *QThreadPool::globalInstance();
    pool.setExpiryTimeout(-1);
    const auto limit = [&] {
        QSemaphore started;
        QSemaphore release;
        for (int i = 0; i < pool.maxThreadCount(); ++i) {
            pool.start([&] {
                started.release();
                release.acquire();
            });
        }
        const bool all = started.tryAcquire(pool.maxThreadCount(), 10000);
        release.release(pool.maxThreadCount());
        // Not waitForDone(): that ends the pool's threads.
        const bool idle = QTest::qWaitFor([&] { return pool.activeThreadCount() == 0; });
        // Every task of the group is this process's: its threads now, and no more.
        return all && idle && writeControl(max, readControl(group + "/pids.current"));
    };
    floodThroughAFault(
        "127.0.0.84", EAGAIN, "pthread_create", 0, limit,
        [&] { QVERIFY(writeControl(max, "max")); }, qsizetype(256) << 20);
}

// No place for the log's file from the start: $TMPDIR read-only and /var/tmp a read-only tmpfs
// (notmp.sh, in a mount namespace of the test's). The log lives in memory to the bound, says
// so once, and makes its file once $TMPDIR is writable again, every byte then in the log.
void tst_DiskFull::goesOnWhenThereIsAPlaceForTheFile()
{
    const QByteArray dir = qgetenv("TMPDIR");
    if (qgetenv("CHATCLIENT_SMALLFS") != dir || dir.isEmpty()
        || ::access(dir.constData(), W_OK) == 0 || errno != EROFS)
        QSKIP("$TMPDIR is not read-only (notmp.sh makes it so)");
    floodThroughAFault(
        "127.0.0.85", EROFS, "open", 0, [] { return true; },
        [&] {
            QCOMPARE(::mount(nullptr, dir.constData(), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0);
        },
        qsizetype(96) << 20, File::Later);
}

QTEST_MAIN(tst_DiskFull)
#include "tst_diskfull.moc"
