// SPDX-License-Identifier: MIT
#include "platform/log/entrytimes.h"
#include "platform/log/logtext.h"
#include "support/process.h"
#include "support/storecalls.h"

#include <QDateTime>
#include <QFile>
#include <QTest>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

using namespace Qt::StringLiterals;

using platform::EntryTimes;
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

// The mappings of /proc/self/maps that lie in [at, at + length).
int mappingsIn(const void *at, qint64 length)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    const auto from = quintptr(at);
    const quintptr to = from + quintptr(length);
    int count = 0;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        if (range.size() == 2 && range[0].toULongLong(nullptr, 16) < to
            && from < range[1].toULongLong(nullptr, 16))
            ++count;
    }
    return count;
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

// The most mappings a process may have (vm.max_map_count).
long mostMappings()
{
    QFile file(QStringLiteral("/proc/sys/vm/max_map_count"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLong() : 0;
}

// Uses up the process's mappings but for a few: pages of one run of addresses given a
// protection of their own, one after another, each a mapping of its own, until the kernel makes
// no more; then `spare` of them are given back, each two mappings. Nothing is committed: the
// pages are never touched. Every mapping a call must make then fails as the kernel's own limit
// makes it fail, with ENOMEM.
class MappingsUsedUp {
public:
    explicit MappingsUsedUp(int spare)
    {
        const long page = ::sysconf(_SC_PAGESIZE);
        m_length = size_t(2 * (mostMappings() + 64) * page);
        void *run = ::mmap(nullptr, m_length, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (run == MAP_FAILED)
            return;
        m_run = static_cast<char *>(run);
        size_t made = 0;
        while (2 * (made + 1) * size_t(page) <= m_length
               && ::mprotect(m_run + 2 * made * page, size_t(page), PROT_READ) == 0)
            ++made;
        m_set = errno == ENOMEM && made > size_t(spare);
        for (int i = 0; i < spare && made > 0; ++i)
            ::mprotect(m_run + 2 * --made * page, size_t(page), PROT_NONE);
    }
    ~MappingsUsedUp() { lift(); }
    MappingsUsedUp(const MappingsUsedUp &) = delete;
    MappingsUsedUp &operator=(const MappingsUsedUp &) = delete;

    bool set() const { return m_set; }
    void lift()
    {
        if (m_run)
            ::munmap(m_run, m_length);
        m_run = nullptr;
    }

private:
    char *m_run = nullptr;
    size_t m_length = 0;
    bool m_set = false;
};

// Whether the text holds `expected` and nothing more, read a step at a time through the store's
// own reads, as any reader does while the store's thread may be putting a step in place.
bool holds(const LogText &text, const QByteArray &expected)
{
    if (text.size() != expected.size())
        return false;
    QByteArray piece(LogArea::kStep, Qt::Uninitialized);
    for (qint64 at = 0; at < expected.size(); at += LogArea::kStep) {
        const qint64 n = std::min<qint64>(LogArea::kStep, expected.size() - at);
        text.copy(at, n, piece.data());
        if (std::memcmp(piece.constData(), expected.constData() + at, size_t(n)) != 0)
            return false;
    }
    return true;
}

// A thread that reads, over and over, the bytes on each side of every step's end the text has
// reached: the store puts the file's pages in the place of each step some time after it is full,
// and the last byte of a step is the one a reader asks for most (the end of the text, when it
// ends with a step). The text is entries of 64 KiB, each starting with its offset in 8 hex digits
// and ending in a line break, so each step ends in a line break and the next starts with its
// offset.
class StepEndReader {
public:
    explicit StepEndReader(const LogText &text)
        : m_thread([this, &text] { run(text); })
    {}
    ~StepEndReader() { stop(); }
    StepEndReader(const StepEndReader &) = delete;
    StepEndReader &operator=(const StepEndReader &) = delete;

    // The text has `size` bytes now.
    void reached(qint64 size) { m_size.store(size, std::memory_order_release); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Step ends read, and those that did not hold what was written there.
    qint64 reads() const { return m_reads; }
    qint64 wrong() const { return m_wrong; }

private:
    void run(const LogText &text)
    {
        while (!m_stop) {
            const qint64 size = m_size.load(std::memory_order_acquire);
            for (qint64 end = LogArea::kStep; end + 8 <= size && !m_stop; end += LogArea::kStep) {
                const char last = text.at(end - 1);
                char next[8];
                text.copy(end, 8, next);
                char offset[17];
                std::snprintf(offset, sizeof offset, "%08llx",
                              static_cast<unsigned long long>(end));
                if (last != '\n' || std::memcmp(next, offset, 8) != 0)
                    ++m_wrong;
                ++m_reads;
            }
        }
    }

    std::atomic<qint64> m_size {0};
    std::atomic<bool> m_stop {false};
    std::atomic<qint64> m_reads {0};
    std::atomic<qint64> m_wrong {0};
    std::thread m_thread;
};

}  // namespace

class LogStoreTest : public QObject {
    Q_OBJECT

private slots:
    void keepsEveryByteAcrossSteps_data();
    void keepsEveryByteAcrossSteps();
    void livesInANamelessOwnerOnlyFile();
    void passesOverFileSystemsInMemory();
    void keepsEveryByteThroughAFaultAndGoesOn_data();
    void keepsEveryByteThroughAFaultAndGoesOn();
    void takesAnEntryLargerThanItsBoundWhileItsFileWorks();
    void givesBackItsSpaceWhenCleared();
    // Where each entry starts and when it arrived.
    void keepsEveryStartAndTime_data();
    void keepsEveryStartAndTime();
    void readsWhileEntriesArrive();
};

void LogStoreTest::keepsEveryByteAcrossSteps_data()
{
    QTest::addColumn<bool>("fileLater");
    QTest::newRow("in a file") << false;
    // The process has no descriptor left when the log is made, so no file can be then; the
    // log makes it as it grows, once there is a descriptor again.
    QTest::newRow("in a file made later") << true;
}

// The text goes to the file a step at a time while more arrives; every byte and every line
// must read back as written, in the steps already in the file and in the one being filled.
void LogStoreTest::keepsEveryByteAcrossSteps()
{
    QFETCH(bool, fileLater);
    const int files = namelessFiles();
    std::optional<ResourceLimit> noDescriptors;
    if (fileLater) {
        noDescriptors.emplace(RLIMIT_NOFILE, rlim_t(lowestFreeDescriptor()));
        QVERIFY(noDescriptors->set());
    }
    LogText text;
    QCOMPARE(namelessFiles() > files, !fileLater);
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
    // process's mappings (65,530 by default). Only the log's own addresses are counted: under
    // ThreadSanitizer each new mapping gets shadow mappings of its own elsewhere.
    QVERIFY2(mappingsIn(text.data(), text.size()) < 20, "the log's steps are mapped one by one");
    QVERIFY(namelessFiles() > files);
    QTRY_COMPARE(text.reserve(1).error, 0);
}

void LogStoreTest::livesInANamelessOwnerOnlyFile()
{
    const int files = namelessFiles();
    LogText text;
    for (int i = 0; i < 8; ++i)
        text.appendEntry(QByteArray(LogArea::kStep, 'x'));
    QVERIFY(namelessFiles() > files);
    // The steps copied so far become the file's pages at the next growth.
    QTRY_VERIFY(text.reserve(1).bytes == 1 && mappingOf(text.data()).contains(" rw-s "));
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
    QTRY_VERIFY(text.reserve(1).bytes == 1 && mappingOf(text.data()).contains(" rw-s "));
    QVERIFY2(!mappingOf(text.data()).contains("/dev/shm"), mappingOf(text.data()).constData());
}

enum class Fault { FileSizeLimit, NoDescriptor, Mappings, Call };
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(storefaults::Call)

void LogStoreTest::keepsEveryByteThroughAFaultAndGoesOn_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<storefaults::Call>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("api");  // the system call the failure names
    QTest::addColumn<bool>("fromTheStart");  // before the log is made, else once it has a file
    // Another thread reads the end of every step meanwhile (StepEndReader).
    QTest::addColumn<bool>("readMeanwhile");
    using C = storefaults::Call;
    // Made for real: the file may not grow past the file size limit; no descriptor is left.
    QTest::newRow("file size limit")
        << Fault::FileSizeLimit << C::Open << EFBIG << u"pwrite"_s << false << false;
    QTest::newRow("no descriptor for a file")
        << Fault::NoDescriptor << C::Open << EMFILE << u"open"_s << true << false;
    // The process's mappings used up but for four: the file's pages of a step can be mapped,
    // but the kernel refuses to move them into the step's place, and says so before it has
    // taken anything away there. Not under the sanitizers, whose own mappings then fail.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    QTest::newRow("no mapping left to move into place")
        << Fault::Mappings << C::Open << ENOMEM << u"mremap"_s << false << false;
#endif
    // Through the store's calls where the system cannot be made to fail here.
    QTest::newRow("no place for a file")
        << Fault::Call << C::Open << EROFS << u"open"_s << true << false;
    QTest::newRow("full disk") << Fault::Call << C::Write << ENOSPC << u"pwrite"_s << false
                               << false;
    QTest::newRow("write-out") << Fault::Call << C::WriteOut << EIO << u"sync_file_range"_s << false
                               << false;
    QTest::newRow("mapping") << Fault::Call << C::MapFile << ENOMEM << u"mmap"_s << false << false;
    QTest::newRow("thread") << Fault::Call << C::StartThread << EAGAIN << u"pthread_create"_s
                            << true << false;
    // A move into place that fails having unmapped the step: the step is mapped back from the
    // file, with no failure to tell. Not under AddressSanitizer, whose allocator maps memory from
    // its own threads at any time: one of its mappings can land in the hole the seam opens before
    // the store maps the file back, and the store then cannot have those addresses again.
#ifndef __SANITIZE_ADDRESS__
    QTest::newRow("mapping that leaves a hole")
        << Fault::Call << C::MoveMapping << 0 << QString() << false << false;
    // The same while another thread reads the last byte of each step, and the first of the next,
    // over and over: no read may meet the step's addresses while they have no pages.
    QTest::newRow("mapping that leaves a hole, read meanwhile")
        << Fault::Call << C::MoveMapping << 0 << QString() << false << true;
#endif
}

// Whatever keeps the log's steps from its file, the log keeps every byte in memory, says why,
// stops taking text at a bound, and goes on once the fault is gone, the kept steps then in the
// file and their memory given back.
void LogStoreTest::keepsEveryByteThroughAFaultAndGoesOn()
{
    QFETCH(Fault, fault);
    QFETCH(storefaults::Call, call);
    QFETCH(int, error);
    QFETCH(QString, api);
    QFETCH(bool, fromTheStart);
    QFETCH(bool, readMeanwhile);
    storefaults::clearAll();
    if (fault == Fault::Mappings && mostMappings() > 300'000)
        QSKIP("vm.max_map_count is too high to use up the process's mappings");
    std::optional<ResourceLimit> limit;
    std::optional<MappingsUsedUp> mappings;
    const auto startFault = [&](qint64 fileSize) {
        if (fault == Fault::FileSizeLimit)
            limit.emplace(RLIMIT_FSIZE, rlim_t(fileSize));
        else if (fault == Fault::NoDescriptor)
            limit.emplace(RLIMIT_NOFILE, rlim_t(lowestFreeDescriptor()));
        else if (fault == Fault::Mappings)
            mappings.emplace(2);
        else
            storefaults::fail(call, error ? error : ENOMEM);
        QVERIFY(!limit || limit->set());
        QVERIFY(!mappings || mappings->set());
    };
    if (fromTheStart)
        startFault(0);
    LogText text;
    std::optional<StepEndReader> reader;
    if (readMeanwhile)
        reader.emplace(text);
    QByteArray expected;
    // Made now: with the mappings used up, growing it could need a mapping of its own.
    expected.reserve(4 * LogArea::kMaxInMemory + 8 * LogArea::kStep);
    constexpr qint64 kEntry = (64 << 10) - 1;  // with its line break, 64 KiB
    int seen = 0;
    QString seenApi;
    const auto append = [&] {
        const LogText::Room room = text.reserve(kEntry);
        if (room.error) {
            seen = room.error;
            seenApi = QString::fromLatin1(room.call);
        }
        if (room.bytes < kEntry)
            return false;
        QByteArray entry(kEntry, char('a' + expected.size() / kEntry % 26));
        entry.replace(0, 8, QByteArray::number(expected.size(), 16).rightJustified(8, '0'));
        text.appendEntry(entry);
        expected += entry + '\n';
        if (reader)
            reader->reached(text.size());
        return true;
    };
    if (!fromTheStart) {
        while (text.size() < 2 * LogArea::kStep)
            QVERIFY(append());
        QTRY_VERIFY(text.reserve(1).bytes == 1 && mappingOf(text.data()).contains(" rw-s "));
        startFault(2 * LogArea::kStep);
    }
    const qint64 before = text.size();
    while (text.size() - before < 3 * LogArea::kMaxInMemory && append()) {}
    const qint64 taken = text.size() - before;
    limit.reset();
    mappings.reset();
    storefaults::clearAll();

    QCOMPARE(seen, error);
    QCOMPARE(seenApi, api);
    if (error) {
        // Bounded: what may be in memory, and the steps on their way to the file as it failed.
        QVERIFY2(taken <= LogArea::kMaxInMemory + 40 * LogArea::kStep,
                 qPrintable(QString::number(taken)));
    } else {
        QCOMPARE(taken, 3 * LogArea::kMaxInMemory);
    }
    QVERIFY(holds(text, expected));

    // The fault gone, the kept steps go to the file and the log takes text again.
    QTRY_COMPARE(text.reserve(kEntry).error, 0);
    const char *kept = text.data() + before + LogArea::kStep;
    QTRY_VERIFY2(mappingOf(kept).contains(" rw-s "), mappingOf(kept).constData());
    for (int i = 0; i < 64; ++i)
        QVERIFY(append());
    QVERIFY(holds(text, expected));
    // Every full step is in the file, those copied before the kept ones were tried again too:
    // that much may be saved from the file.
    const qint64 full = text.size() / LogArea::kStep * LogArea::kStep;
    QTRY_COMPARE((text.reserve(1), text.inFile()), full);
    if (reader) {
        reader->stop();
        QVERIFY(reader->reads() > 0);
        QCOMPARE(reader->wrong(), 0);
    }
}

// An entry larger than what the store may hold in memory (the echo of a large paste) is stored
// whole while the file takes every step, and its steps go to the file once it is written; a
// store kept from its file refuses it and keeps to its bound.
void LogStoreTest::takesAnEntryLargerThanItsBoundWhileItsFileWorks()
{
    storefaults::clearAll();
    constexpr qint64 size = 3 * LogArea::kMaxInMemory;
    QByteArray entry;
    entry.reserve(size);
    for (qint64 i = 0; entry.size() < size; ++i)
        entry += "line " + QByteArray::number(i) + '\n';
    entry.truncate(size);
    {
        LogText text;
        // What the socket's reads ask for keeps to the bound; a whole entry does not.
        QVERIFY(text.reserve(size).bytes <= LogArea::kMaxInMemory);
        const LogText::Room room = text.reserve(size, true);
        QCOMPARE(room.bytes, size);
        QCOMPARE(room.error, 0);
        text.appendEntry(entry);
        QCOMPARE(text.size(), size + 1);
        QVERIFY(std::memcmp(text.data(), entry.constData(), size_t(size)) == 0);
        QTRY_VERIFY2(mappingOf(text.data()).contains(" rw-s "), mappingOf(text.data()).constData());
    }
    storefaults::fail(storefaults::Call::Open, EROFS);
    LogText text;
    const LogText::Room room = text.reserve(size, true);
    QCOMPARE(room.error, EROFS);
    QVERIFY2(room.bytes <= LogArea::kMaxInMemory, qPrintable(QString::number(room.bytes)));
    QVERIFY_THROWS_EXCEPTION(std::system_error, text.appendEntry(entry));
    // A part of an echo is refused whole too, and opens no entry that ending it would store.
    QVERIFY_THROWS_EXCEPTION(std::system_error, text.appendPart(entry, LogText::Origin::Echo));
    text.endEntry();
    QCOMPARE(text.size(), 0);
    QCOMPARE(text.times().size(), 0);
    QVERIFY(!text.isEcho(0));
    storefaults::clearAll();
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

void LogStoreTest::keepsEveryStartAndTime_data()
{
    QTest::addColumn<QList<EntryTimes::Entry>>("entries");
    const qint64 t0 = QDateTime(QDate(2026, 3, 14), QTime(9, 0)).toMSecsSinceEpoch();
    const qint64 day = 24 * 3600 * 1000;
    QList<EntryTimes::Entry> many;
    for (qint64 i = 0; i < 3 * 4096 + 5; ++i)
        many.append({i * 70, t0 + i * 1000});
    QTest::newRow("runs of 4096 and the start of a fourth") << many;
    QTest::newRow("entries at one offset, one millisecond")
        << QList<EntryTimes::Entry> {{0, t0}, {0, t0}, {0, t0}, {5, t0}};
    // A time more than 24 days from its run's, or a start more than 4 GiB on, starts a run.
    QTest::newRow("a month's silence, the clock set back a year")
        << QList<EntryTimes::Entry> {{0, t0},
                                     {10, t0 + 30 * day},
                                     {20, t0 + 30 * day + 1},
                                     {30, t0 - 365 * day},
                                     {40, t0 - 365 * day + 5}};
    QTest::newRow("starts more than 4 GiB apart")
        << QList<EntryTimes::Entry> {{0, t0},
                                     {qint64(5) << 30, t0 + 1},
                                     {(qint64(5) << 30) + 1, t0 + 2},
                                     {qint64(1) << 40, t0 + 3}};
    QTest::newRow("before 1970 and far on")
        << QList<EntryTimes::Entry> {{0, -day * 400}, {1, qint64(1) << 45}, {2, 0}};
}

void LogStoreTest::keepsEveryStartAndTime()
{
    QFETCH(QList<EntryTimes::Entry>, entries);
    EntryTimes times;
    for (const EntryTimes::Entry &e : entries) {
        QCOMPARE(times.reserve(1).error, 0);
        times.push_back(e.start, e.msecs);
    }
    QCOMPARE(times.size(), entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QCOMPARE(times[i].start, entries[i].start);
        QCOMPARE(times[i].msecs, entries[i].msecs);
        // The entry at its start is the last one starting there.
        qsizetype last = i;
        while (last + 1 < entries.size() && entries[last + 1].start == entries[i].start)
            ++last;
        QCOMPARE(times.entryAt(entries[i].start), last);
        if (entries[i].start > 0 && (i == 0 || entries[i - 1].start < entries[i].start))
            QCOMPARE(times.entryAt(entries[i].start - 1), i - 1);
    }
    QCOMPARE(times.entryAt(-1), -1);
    times.clear();
    QCOMPARE(times.size(), 0);
    QCOMPARE(times.entryAt(100), -1);
}

void LogStoreTest::readsWhileEntriesArrive()
{
    // A save reads the entries below the count it began with while more arrive.
    EntryTimes times;
    constexpr qint64 kCount = 300'000;
    std::atomic<bool> wrong {false};
    std::thread reader([&] {
        qint64 seen = 0;
        while (seen < kCount) {
            const qint64 size = times.size();
            for (qint64 i = std::max<qint64>(0, size - 64); i < size; ++i) {
                if (times[i].start != i * 3 || times[i].msecs != i * 7 || times.entryAt(i * 3) != i)
                    wrong = true;
            }
            seen = size;
        }
    });
    for (qint64 i = 0; i < kCount; ++i) {
        times.reserve(1);
        times.push_back(i * 3, i * 7);
    }
    reader.join();
    QVERIFY(!wrong);
}

QTEST_GUILESS_MAIN(LogStoreTest)
#include "tst_logstore.moc"
