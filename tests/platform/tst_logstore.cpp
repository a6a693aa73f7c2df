// SPDX-License-Identifier: MIT
#include "platform/log/logtext.h"
#include "support/process.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

using platform::LogArea;
using platform::LogText;

namespace {

// The line of /proc/self/maps that holds `address`.
QByteArray mappingOf(const void *address)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    const auto at = quintptr(address);
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        if (range.size() == 2 && range[0].toULongLong(nullptr, 16) <= at
            && at < range[1].toULongLong(nullptr, 16))
            return line;
    }
    return {};
}

// Sets an environment variable for one test and puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

}  // namespace

class LogStoreTest : public QObject {
    Q_OBJECT

private slots:
    void keepsEveryByteAcrossSteps_data();
    void keepsEveryByteAcrossSteps();
    void livesInANamelessOwnerOnlyFile();
    void passesOverFileSystemsInMemory();
    void stopsGrowingAtTheFileSizeLimitAndGoesOn();
    void givesBackItsSpaceWhenCleared();
};

void LogStoreTest::keepsEveryByteAcrossSteps_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::newRow("in a file") << false;
    // The process has no descriptor left when the log is made, so no file can be.
    QTest::newRow("in memory") << true;
}

// The text goes to the file a step at a time while more arrives; every byte and every line
// must read back as written, in the steps already in the file and in the one being filled.
void LogStoreTest::keepsEveryByteAcrossSteps()
{
    QFETCH(bool, inMemory);
    const int files = namelessFiles();
    // The mappings the process has without the log: the sanitizers' and the libraries' own.
    const auto mappings = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll().count('\n') : -1;
    };
    const qsizetype mappingsBefore = mappings();
    QVERIFY(mappingsBefore > 0);
    std::optional<ResourceLimit> noDescriptors;
    if (inMemory) {
        noDescriptors.emplace(RLIMIT_NOFILE, rlim_t(lowestFreeDescriptor()));
        QVERIFY(noDescriptors->set());
    }
    LogText text;
    noDescriptors.reset();

    QByteArray expected;
    qint64 lines = 0;
    for (int i = 0; expected.size() < 40 * LogArea::kStep; ++i) {
        QByteArray entry = "entry " + QByteArray::number(i) + ' ';
        entry += QByteArray(i % 977, char('a' + i % 26));
        if (i % 101 == 0)
            entry += QByteArray(3 * LogArea::kStep / 2, 'z');  // longer than a step
        text.appendEntry(entry);
        expected += entry + '\n';
        ++lines;
    }
    QCOMPARE(text.size(), expected.size());
    QCOMPARE(text.paragraphCount(), lines + 1);
    QVERIFY(std::memcmp(text.data(), expected.constData(), size_t(expected.size())) == 0);
    for (qint64 p : {qint64(0), lines / 2, lines - 1}) {
        const qint64 start = text.paragraphStart(p);
        QCOMPARE(text.bytes(start, text.paragraphEnd(p)).left(6), QByteArray("entry "));
    }
    // One run of addresses however much it holds: a mapping per step would soon use up the
    // process's mappings (65,530 by default).
    QVERIFY2(mappings() - mappingsBefore < 20, "the log's steps are mapped one by one");
    QCOMPARE(namelessFiles() > files, !inMemory);
}

void LogStoreTest::livesInANamelessOwnerOnlyFile()
{
    const int files = namelessFiles();
    LogText text;
    for (int i = 0; i < 8; ++i)
        text.appendEntry(QByteArray(LogArea::kStep, 'x'));
    QVERIFY(namelessFiles() > files);
    // The steps copied so far become the file's pages at the next growth.
    QTRY_VERIFY(!text.reserve(1) && mappingOf(text.data()).contains(" rw-s "));
    const QByteArray line = mappingOf(text.data());
    const QByteArray path = line.mid(line.indexOf('/'));
    QVERIFY2(path.endsWith(" (deleted)"), line.constData());
    // Its descriptor: mode 0600, no link anywhere.
    bool found = false;
    for (int fd = 3; fd < 1024 && !found; ++fd) {
        char target[512] = {};
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, int(n)) == path) {
            struct stat st {};
            QCOMPARE(::fstat(fd, &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
            QCOMPARE(st.st_nlink, nlink_t(0));
            found = true;
        }
    }
    QVERIFY(found);
}

void LogStoreTest::passesOverFileSystemsInMemory()
{
    if (!QFile::exists(QStringLiteral("/dev/shm")))
        QSKIP("no /dev/shm here");
    const ScopedEnv tmpdir("TMPDIR", "/dev/shm");
    const int files = namelessFiles();
    LogText text;
    for (int i = 0; i < 4; ++i)
        text.appendEntry(QByteArray(LogArea::kStep, 'x'));
    QVERIFY(namelessFiles() > files);
    QTRY_VERIFY(!text.reserve(1) && mappingOf(text.data()).contains(" rw-s "));
    QVERIFY2(!mappingOf(text.data()).contains("/dev/shm"), mappingOf(text.data()).constData());
}

// A full disk, provoked for real: the file may not grow past the process's file size limit.
// The log refuses the entry whole, keeps what it has, and takes entries again once the limit
// is lifted.
void LogStoreTest::stopsGrowingAtTheFileSizeLimitAndGoesOn()
{
    const int files = namelessFiles();
    LogText text;
    QVERIFY(namelessFiles() > files);
    text.appendEntry(QByteArray(LogArea::kStep / 2, 'a'));
    const qint64 before = text.size();

    ResourceLimit limit(RLIMIT_FSIZE, rlim_t(4 * LogArea::kStep));
    QVERIFY(limit.set());
    const platform::SystemError error = text.reserve(8 * LogArea::kStep);
    bool threw = false;
    try {
        text.appendEntry(QByteArray(8 * LogArea::kStep, 'b'));
    } catch (const std::system_error &e) {
        threw = e.code().value() == EFBIG;
    }
    limit.lift();
    QCOMPARE(error.number, EFBIG);
    QCOMPARE(QByteArrayView(error.api), "posix_fallocate");
    QVERIFY(threw);
    QCOMPARE(text.size(), before);
    QCOMPARE(text.bytes(0, before), QByteArray(LogArea::kStep / 2, 'a') + '\n');

    QCOMPARE(text.reserve(8 * LogArea::kStep).number, 0);
    text.appendEntry(QByteArray(8 * LogArea::kStep, 'b'));
    QCOMPARE(text.size(), before + 8 * LogArea::kStep + 1);
    QCOMPARE(text.at(text.size() - 2), 'b');
}

void LogStoreTest::givesBackItsSpaceWhenCleared()
{
    LogText text;
    for (int i = 0; i < 8; ++i)
        text.appendEntry(QByteArray(LogArea::kStep, 'x'));
    text.clear();
    QCOMPARE(text.size(), 0);
    text.appendEntry("again");
    QCOMPARE(text.bytes(0, text.size()), QByteArray("again\n"));
}

QTEST_GUILESS_MAIN(LogStoreTest)
#include "tst_logstore.moc"
