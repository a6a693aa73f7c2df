// SPDX-License-Identifier: MIT
// Saving the log where the system refuses the file, for real: a small file system that fills
// up (savefs.sh mounts one on a loop device) and a folder mounted read-only. Each shows the
// standard error box once with the system's reason; no file is left, a file of the target's
// name stays as it was, and the log is untouched.

#include "platform/dialogs.h"
#include "platform/log/logsavedialog.h"
#include "support/errors.h"
#include "support/modal.h"
#include "support/peer.h"
#include "support/testwindow.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

}  // namespace

class tst_SaveFaults : public QObject {
    Q_OBJECT

private slots:
    void theBoxSaysWhyAndNoFileIsLeft_data();
    void theBoxSaysWhyAndNoFileIsLeft();
};

void tst_SaveFaults::theBoxSaysWhyAndNoFileIsLeft_data()
{
    QTest::addColumn<QByteArray>("folderVariable");
    QTest::addColumn<int>("error");
    QTest::newRow("a full file system") << QByteArray("CHATCLIENT_FULL_FS") << ENOSPC;
    QTest::newRow("a read-only folder") << QByteArray("CHATCLIENT_READ_ONLY") << EROFS;
}

void tst_SaveFaults::theBoxSaysWhyAndNoFileIsLeft()
{
    QFETCH(QByteArray, folderVariable);
    QFETCH(int, error);
    const QString folder = qEnvironmentVariable(folderVariable.constData());
    if (folder.isEmpty())
        QSKIP("run through savefs.sh, which mounts the folders");
    const QString target = folder + u"/old.txt"_s;
    if (!QFile::exists(target)) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("kept as it was\n");
    }
    const QStringList before = entries(folder);

    ErrorRecorder errors(platform::showErrorBox);
    ModalWatcher boxes;
    TestWindow window;
    QVERIFY(window.exposed());
    platform::TLogMemo &log = *window->Memo1;
    // Larger than the small file system.
    const QByteArray lines = QByteArray("a line to save, 0123456789 abcdefghij\r\n").repeated(4096);
    while (log.content().size() < (16 << 20))
        log.appendLine(QByteArrayView(lines));
    const qint64 size = log.content().size();

    log.saveDialog().save(target);
    QVERIFY(pumpUntil([&] { return !log.saveDialog().saving(); }, 20000));
    QVERIFY(boxes.waitFor(1));
    pumpFor(200);
    QCOMPARE(boxes.seen().size(), 1);
    QCOMPARE(errors.messages,
             QStringList {u"The log could not be saved to "_s + target + u": "_s
                          + qt_error_string(error)});
    const ModalWatcher::Seen &box = boxes.seen().first();
    QCOMPARE(box.objectName, u"ErrorBox"_s);
    QVERIFY(box.stopIcon);
    QVERIFY(box.text.contains(qt_error_string(error)));
    QCOMPARE(entries(folder), before);
    QCOMPARE(contents(target), QByteArray("kept as it was\n"));
    QCOMPARE(log.content().size(), size);
}

QTEST_MAIN(tst_SaveFaults)
#include "tst_savefaults.moc"
