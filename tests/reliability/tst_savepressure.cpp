// SPDX-License-Identifier: MIT
// Saving a log larger than the memory the process may use: memcg.sh runs this test in a memory
// cgroup smaller than the flood (no swap). A flood through the real window, then Save Log As
// over all of it: the save reads the log from its store in pieces and never gathers it, so the
// process is not killed, its anonymous memory stays small, and the file holds the whole log.

#include "platform/log/logsavedialog.h"
#include "support/errors.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/streams.h"
#include "support/testwindow.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Whether the file at `path` holds the log's first `size` bytes, read in pieces.
bool holdsTheLog(const QString &path, const platform::LogText &text, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    QByteArray piece(qsizetype(16) << 20, Qt::Uninitialized);
    for (qint64 at = 0; at < size;) {
        const qint64 n = file.read(piece.data(), piece.size());
        if (n <= 0 || std::memcmp(piece.constData(), text.data() + at, size_t(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

}  // namespace

class tst_SavePressure : public QObject {
    Q_OBJECT

private slots:
    void aLogLargerThanMemoryIsSavedWhole();
};

void tst_SavePressure::aLogLargerThanMemoryIsSavedWhole()
{
    if (qEnvironmentVariableIsEmpty("CHATCLIENT_MEMCG"))
        QSKIP("run through memcg.sh, which puts the test in a memory cgroup");
    const qint64 size = sizeFromEnvironment("CHATCLIENT_SAVE_PRESSURE_MIB", 1024, 1 << 20);
    const QByteArray lines = floodLines(1 << 20);
    ErrorRecorder errors;
    ThreadedServer server("127.0.0.136");
    QVERIFY2(server.listening(), server.error());
    const int files = namelessFiles();
    TestWindow window;
    QVERIFY(window.exposed());
    TForm1 &form = *window;
    QVERIFY2(namelessFiles() > files, "the log has no temporary file: it would be held in memory");
    server.serveOne([&](int fd) {
        for (qint64 sent = 0; sent < size; sent += lines.size()) {
            if (!sendAll(fd, lines.constData(), size_t(lines.size())))
                break;
        }
        ::close(fd);
    });
    window.startConnecting(u"127.0.0.136"_s, server.port());
    QVERIFY(pumpUntil([&] { return form.client1->active(); }));
    QVERIFY(pumpUntil([&] { return !form.client1->active(); }, 300'000));
    server.join();
    const platform::LogText &log = form.Memo1->content();
    // Each CR LF is stored as one LF.
    QVERIFY2(log.size() >= size - size / 32, qPrintable(errors.messages.join(u'\n')));

    // Beside the log's own file, where memcg.sh saw to the room.
    const QByteArray tmp = qgetenv("TMPDIR");
    QTemporaryDir folder((tmp.isEmpty() ? u"/var/tmp"_s : QString::fromLocal8Bit(tmp))
                         + u"/tst_savepressure-XXXXXX"_s);
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(u"flood.txt"_s);
    const long anonBefore = statusKiB("RssAnon:");
    long anonPeak = anonBefore;
    platform::TLogSaveDialog &saver = form.Memo1->saveDialog();
    saver.save(path);
    QVERIFY(pumpUntil(
        [&] {
            anonPeak = std::max(anonPeak, statusKiB("RssAnon:"));
            return !saver.saving();
        },
        300'000));
    QVERIFY2(errors.messages.isEmpty(), qPrintable(errors.messages.join(u'\n')));
    qInfo("saved %lld MiB; RssAnon %ld KiB before the save, at most %ld KiB during it",
          log.size() >> 20, anonBefore, anonPeak);
    // The save holds a piece at most; the rest of the growth is the window's own.
    QVERIFY2(anonPeak - anonBefore < 64 * 1024, "the save gathered the log in memory");
    QVERIFY(holdsTheLog(path, log, log.size()));
}

QTEST_MAIN(tst_SavePressure)
#include "tst_savepressure.moc"
