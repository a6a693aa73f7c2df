// SPDX-License-Identifier: MIT
// The real window when its log's file cannot grow. The disk filling up is provoked for real:
// the process's file size limit (ulimit -f) makes the log's file refuse to grow, as a full disk
// does. No byte may be lost and the process must not die: the error box says why, once; the
// log keeps in memory what the file cannot take, up to a bound, and then stops reading, so the
// server's sends wait; and when there is room again the next tick of the clock goes on reading.

#include "support/errors.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/streams.h"
#include "support/testwindow.h"

#include <QTest>

#include "platform/log/logarea.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <functional>

namespace {

// The bytes with every CR and LF taken out: the log turns each line break into one LF and
// adds a break at the end of each entry, and where the kernel cuts the stream into entries
// is its own affair.
QByteArray withoutBreaks(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

// Floods the real window from `address` while a fault, made by `start` once the window is up,
// keeps its log's file from growing; `end` takes the fault away. The log must show at least
// `fits`, say why once, stop reading at a bound and, the fault gone, show every byte.
void floodThroughAFault(const char *address, int error, qint64 fits,
                        const std::function<bool()> &start, const std::function<void()> &end)
{
    const QByteArray flood = floodLines(qsizetype(96) << 20);

    ErrorRecorder errors;
    std::atomic<qsizetype> sent {0};
    // Made before the window, so that the window, going first, releases a server held up.
    ThreadedServer server(address);
    QVERIFY(server.listening());
    const int files = namelessFiles();
    TestWindow window;
    QVERIFY(window.exposed());
    TForm1 &form = *window;
    if (namelessFiles() == files)
        QSKIP("no temporary file for the log here");

    QVERIFY(start());
    server.serveOne([&](int fd) {
        for (qsizetype at = 0; at < flood.size(); at += 64 << 10) {
            const qsizetype n = std::min<qsizetype>(64 << 10, flood.size() - at);
            if (!sendAll(fd, flood.constData() + at, size_t(n)))
                break;
            sent += n;
        }
        ::close(fd);
    });
    window.startConnecting(QString::fromLatin1(address), server.port());

    // The log says so once, as soon as its file cannot grow; it goes on in memory to a bound
    // and stops there.
    QVERIFY(pumpUntil([&] { return !errors.messages.isEmpty(); }, 30000));
    QCOMPARE(errors.raised, QList<Raised> {outOfResources(error)});
    qint64 stopped = -1;
    for (int i = 0; i < 20 && std::exchange(stopped, form.Memo1->content().size()) != stopped; ++i)
        pumpFor(1500);
    // Two ticks later: still waiting, nothing more read, the server held up, no second box.
    pumpFor(2500);
    QCOMPARE(form.Memo1->content().size(), stopped);
    QVERIFY2(stopped >= fits, qPrintable(QString::number(stopped)));
    constexpr qint64 kStep = platform::LogArea::kStep;
    QVERIFY2(stopped <= fits + platform::LogArea::kMaxInMemory + 40 * kStep,
             qPrintable(QString::number(stopped)));
    QVERIFY(form.client1->active());
    QVERIFY2(sent < flood.size(), qPrintable(QString::number(qlonglong(sent))));
    QCOMPARE(errors.messages.size(), 1);

    // Room again: the next tick goes on reading, and every byte arrives.
    end();
    QVERIFY(pumpUntil([&] { return !form.client1->active(); }, 60000));
    server.join();
    QCOMPARE(qsizetype(sent), flood.size());
    const platform::LogText &log = form.Memo1->content();
    QCOMPARE(withoutBreaks({log.data(), log.size()}), withoutBreaks(flood));
    QCOMPARE(errors.messages.size(), 1);
}

}  // namespace

class tst_DiskFull : public QObject {
    Q_OBJECT

private slots:
    void stopsReadingWhileTheLogCannotGrowAndLosesNothing_data();
    void stopsReadingWhileTheLogCannotGrowAndLosesNothing();
    void resumesWhenRoomIsMadeOnAFullDisk();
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
        "127.0.0.82", EFBIG, limit, [&] { return fileSize.set(); }, [&] { fileSize.lift(); });
}

// A full disk for real: the log's file system (smallfs.sh) filled but for a few MiB, then
// emptied while the flood waits.
void tst_DiskFull::resumesWhenRoomIsMadeOnAFullDisk()
{
    const QByteArray dir = qgetenv("CHATCLIENT_SMALLFS");
    if (dir.isEmpty())
        QSKIP("no small file system for the log (smallfs.sh makes one)");
    const QByteArray filler = dir + "/filler";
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
        return filled;
    };
    floodThroughAFault("127.0.0.83", ENOSPC, kLeft / 2, fill,
                       [&] { ::unlink(filler.constData()); });
}

QTEST_MAIN(tst_DiskFull)
#include "tst_diskfull.moc"
