// SPDX-License-Identifier: MIT
// Saving the log's text to a file (LogSave): the bytes as stored, by the kernel's copy or
// streamed; the text as it stood when the save began; marks' text before their bytes; the
// temporary file, the target replaced whole or left as it was; each failure with its errno and
// no file left; Cancel.

#include "platform/log/logsave.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

using platform::LogSave;
using platform::LogText;
using platform::SaveMarks;

namespace {

// Entries of every kind the log stores: plain, multi-byte, the pictures of controls and the
// replacement character the decoder puts in, a byte order mark at the very start, an echo, empty
// entries; then plain lines up to `bytes`.
void fill(LogText &text, qint64 bytes)
{
    for (const char *entry :
         {"\xef\xbb\xbf"
          "a BOM first",
          "plain",
          "Gr\xc3\xbc\xc3\x9f"
          "e \xe2\x82\xac \xf0\x9f\x98\x80",
          "\xe2\x90\x80\xe2\x90\x9b\xe2\x90\x87\xe2\x90\xa1 pictures", "bad \xef\xbf\xbd byte",
          ">>  what I sent", "", "two\r\nlines\rthree"})
        text.appendEntry(QByteArrayView(entry));
    const QByteArray lines
        = QByteArray("a line of chat, as a flood brings it, 0123456789\r\n").repeated(20000);
    while (text.size() < bytes)
        text.appendEntry(lines);
}

// Waits until the store's file holds all but its last steps, so that the kernel can copy them.
void waitForTheFile(const LogText &text)
{
    if (text.fileDescriptor() < 0)
        return;
    for (int i = 0; i < 500 && text.inFile() < text.size() - 2 * platform::LogArea::kStep; ++i)
        ::usleep(10'000);
}

LogSave::State finish(const LogSave &save)
{
    for (int i = 0; i < 6000 && save.state() == LogSave::State::Running; ++i)
        ::usleep(10'000);
    return save.state();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

// Where the store's file is: a target there is on the same file system.
QString storeFolder()
{
    const QByteArray tmp = qgetenv("TMPDIR");
    return tmp.isEmpty() ? QStringLiteral("/var/tmp") : QString::fromLocal8Bit(tmp);
}

// Marks each paragraph's start.
class ParagraphMarks : public SaveMarks {
public:
    explicit ParagraphMarks(const LogText &text)
        : m_text(text)
    {}
    qint64 next(qint64 from, qint64 to) const override
    {
        qint64 p = m_text.paragraphAt(from);
        if (m_text.paragraphStart(p) < from)
            ++p;
        if (p >= m_text.paragraphCount())
            return -1;
        const qint64 start = m_text.paragraphStart(p);
        return start < to ? start : -1;
    }
    QByteArray textAt(qint64 mark) const override
    {
        return "[" + QByteArray::number(m_text.paragraphAt(mark)) + "] ";
    }

private:
    const LogText &m_text;
};

// Holds the save at its first mark until released: a save caught in the middle.
class HeldMarks : public SaveMarks {
public:
    qint64 next(qint64 from, qint64) const override
    {
        std::unique_lock lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return from < 1000 ? 1000 : -1;
    }
    QByteArray textAt(qint64) const override { return "mark"; }
    void waitUntilReached()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_reached; });
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable bool m_reached = false;
    bool m_released = false;
};

}  // namespace

class tst_LogSave : public QObject {
    Q_OBJECT

private slots:
    void savesTheTextAsStored_data();
    void savesTheTextAsStored();
    void holdsTheTextAsItStoodWhenTheSaveBegan();
    void writesEachMarksTextBeforeItsByte();
    void replacesAnExistingFileWholeKeepingItsPermissions();
    void failsWithTheSystemsReasonLeavingNoFile_data();
    void failsWithTheSystemsReasonLeavingNoFile();
    void cancelledMidSaveLeavesNoFile();
};

void tst_LogSave::savesTheTextAsStored_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("kernelCopies");
    // The store's own file system, where the kernel copies from the store's file; one held in
    // memory, which it does not copy to from a disk's: the text is streamed from memory.
    QTest::newRow("the store's file system") << storeFolder() << true;
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        QTest::newRow("another file system") << QStringLiteral("/dev/shm") << false;
}

void tst_LogSave::savesTheTextAsStored()
{
    QFETCH(QString, base);
    QFETCH(bool, kernelCopies);
    LogText text;
    fill(text, 24 << 20);
    waitForTheFile(text);
    QTemporaryDir folder(base + u"/tst_logsave-XXXXXX"_s);
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(u"chat.txt"_s);
    LogSave save(text, path);
    QCOMPARE(finish(save), LogSave::State::Done);
    QCOMPARE(save.total(), text.size());
    QVERIFY(contents(path) == text.bytes(0, text.size()));
    QCOMPARE(entries(folder.path()), QStringList {u"chat.txt"_s});
    if (kernelCopies && text.fileDescriptor() >= 0)
        QVERIFY2(save.copiedByKernel() > 0, "the store's file was not copied by the kernel");
    if (!kernelCopies)
        QCOMPARE(save.copiedByKernel(), 0);
}

void tst_LogSave::holdsTheTextAsItStoodWhenTheSaveBegan()
{
    LogText text;
    fill(text, 48 << 20);
    waitForTheFile(text);
    const qint64 began = text.size();
    QTemporaryDir folder(storeFolder() + u"/tst_logsave-XXXXXX"_s);
    const QString path = folder.filePath(u"chat.txt"_s);
    LogSave save(text, path);
    // Entries keep coming while it saves, and the last one ends a line the file holds open.
    const QByteArray more = QByteArray("arrived during the save\n").repeated(100000);
    for (int i = 0; i < 20; ++i)
        text.appendEntry(more);
    QCOMPARE(finish(save), LogSave::State::Done);
    QCOMPARE(save.total(), began);
    QVERIFY(contents(path) == text.bytes(0, began));
}

void tst_LogSave::writesEachMarksTextBeforeItsByte()
{
    LogText text;
    fill(text, 3 << 20);
    const ParagraphMarks marks(text);
    QByteArray expected;
    for (qint64 p = 0; p < text.paragraphCount(); ++p) {
        if (text.paragraphStart(p) == text.size())
            break;  // the empty paragraph after the last break has no byte to mark
        expected += "[" + QByteArray::number(p) + "] "
            + text.bytes(text.paragraphStart(p), text.paragraphEnd(p) + 1);
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(u"chat.txt"_s);
    LogSave save(text, path, &marks);
    QCOMPARE(finish(save), LogSave::State::Done);
    QCOMPARE(save.copiedByKernel(), 0);
    QVERIFY(contents(path) == expected);
}

void tst_LogSave::replacesAnExistingFileWholeKeepingItsPermissions()
{
    LogText text;
    fill(text, 1 << 20);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"chat.txt"_s);
    const QString link = folder.filePath(u"link.txt"_s);
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray("an older file, longer than nothing\n").repeated(100000));
    }
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    QVERIFY(QFile::link(path, link));
    // Through the link: the file it names is replaced, the link stays a link.
    LogSave save(text, link);
    QCOMPARE(finish(save), LogSave::State::Done);
    QVERIFY(contents(path) == text.bytes(0, text.size()));
    QVERIFY(QFileInfo(link).isSymLink());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(entries(folder.path()), (QStringList {u"chat.txt"_s, u"link.txt"_s}));
}

void tst_LogSave::failsWithTheSystemsReasonLeavingNoFile_data()
{
    QTest::addColumn<QString>("target");  // in the test's folder
    QTest::addColumn<int>("error");
    QTest::newRow("a folder") << u"folder"_s << EISDIR;
    QTest::newRow("a name too long") << QString(300, u'n') << ENAMETOOLONG;
    QTest::newRow("a folder that is not there") << u"missing/chat.txt"_s << ENOENT;
    QTest::newRow("a file as a folder") << u"old.txt/chat.txt"_s << ENOTDIR;
}

void tst_LogSave::failsWithTheSystemsReasonLeavingNoFile()
{
    QFETCH(QString, target);
    QFETCH(int, error);
    LogText text;
    fill(text, 1 << 20);
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(u"folder"_s));
    {
        QFile old(folder.filePath(u"old.txt"_s));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("kept as it was");
    }
    const QStringList before = entries(folder.path());
    LogSave save(text, folder.filePath(target));
    QCOMPARE(finish(save), LogSave::State::Failed);
    QCOMPARE(save.error(), error);
    QCOMPARE(entries(folder.path()), before);
    QVERIFY(entries(folder.filePath(u"folder"_s)).isEmpty());
    QCOMPARE(contents(folder.filePath(u"old.txt"_s)), QByteArray("kept as it was"));
}

void tst_LogSave::cancelledMidSaveLeavesNoFile()
{
    LogText text;
    fill(text, 4 << 20);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"chat.txt"_s);
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("kept as it was");
    }
    HeldMarks held;
    LogSave save(text, path, &held);
    held.waitUntilReached();
    // The temporary file is there while it saves.
    QCOMPARE(entries(folder.path()).size(), 2);
    save.cancel();
    held.release();
    QCOMPARE(finish(save), LogSave::State::Cancelled);
    QCOMPARE(entries(folder.path()), QStringList {u"chat.txt"_s});
    QCOMPARE(contents(path), QByteArray("kept as it was"));
}

QTEST_GUILESS_MAIN(tst_LogSave)
#include "tst_logsave.moc"
