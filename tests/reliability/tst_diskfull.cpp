// SPDX-License-Identifier: MIT
// The real window when its log cannot grow. The disk filling up is provoked for real: the
// process's file size limit (ulimit -f) makes the log's file refuse to grow, as a full disk
// does. No byte may be lost and the process must not die: reading stops, so the server's sends
// wait; the error box says why, once; and when there is room again the next tick of the clock
// goes on reading.

#include "support/errors.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/streams.h"
#include "support/testwindow.h"

#include <QTest>

#include <atomic>
#include <cerrno>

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

}  // namespace

class tst_DiskFull : public QObject {
    Q_OBJECT

private slots:
    void stopsReadingWhileTheLogCannotGrowAndLosesNothing();
};

void tst_DiskFull::stopsReadingWhileTheLogCannotGrowAndLosesNothing()
{
    const QByteArray flood = floodLines(qsizetype(96) << 20);

    ErrorRecorder errors;
    std::atomic<qsizetype> sent {0};
    // Made before the window, so that the window, going first, releases a server held up.
    ThreadedServer server("127.0.0.82");
    QVERIFY(server.listening());
    const int files = namelessFiles();
    TestWindow window;
    QVERIFY(window.exposed());
    TForm1 &form = *window;
    if (namelessFiles() == files)
        QSKIP("no temporary file for the log here");

    ResourceLimit limit(RLIMIT_FSIZE, 32 << 20);
    QVERIFY(limit.set());
    server.serveOne([&](int fd) {
        for (qsizetype at = 0; at < flood.size(); at += 64 << 10) {
            const qsizetype n = std::min<qsizetype>(64 << 10, flood.size() - at);
            if (!sendAll(fd, flood.constData() + at, size_t(n)))
                break;
            sent += n;
        }
        ::close(fd);
    });
    window.startConnecting(u"127.0.0.82"_qs, server.port());

    // The log stops a little short of the limit, and says so once.
    QVERIFY(pumpUntil([&] { return !errors.messages.isEmpty(); }, 30000));
    QCOMPARE(errors.raised, QList<Raised> {outOfResources(EFBIG, "posix_fallocate")});
    const qint64 stopped = form.Memo1->content().size();
    QVERIFY(stopped > 0);
    // Two ticks later: still waiting, nothing more read, the server held up, no second box.
    pumpFor(2500);
    QCOMPARE(form.Memo1->content().size(), stopped);
    QVERIFY(form.client1->active());
    QVERIFY2(sent < flood.size(), qPrintable(QString::number(qlonglong(sent))));
    QCOMPARE(errors.messages.size(), 1);

    // Room again: the next tick goes on reading, and every byte arrives.
    limit.lift();
    QVERIFY(pumpUntil([&] { return !form.client1->active(); }, 60000));
    server.join();
    QCOMPARE(qsizetype(sent), flood.size());
    const platform::LogText &log = form.Memo1->content();
    QCOMPARE(withoutBreaks({log.data(), log.size()}), withoutBreaks(flood));
    QCOMPARE(errors.messages.size(), 1);
}

QTEST_MAIN(tst_DiskFull)
#include "tst_diskfull.moc"
