// SPDX-License-Identifier: MIT
// The real window under memory pressure: a flood many times larger than the memory the process
// may use (memcg.sh runs this test in a cgroup limited to 1 GiB, with no swap). The log keeps
// every byte in its temporary file, which the kernel pages out to and back; the process must not
// be killed, the clock must go on ticking, the user must still reach the start of the log, and
// the log must hold exactly what was sent, after the documented substitutions.

#include "chat/textdecoder.h"
#include "platform/log/logfinddialog.h"
#include "support/errors.h"
#include "support/logrule.h"
#include "support/loopwatch.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/streams.h"
#include "support/testwindow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The size of every read the program makes, seen where it comes in: this executable's recv()
// stands in front of the C library's on the GUI thread. Each read is one entry of the log.
std::vector<qint64> g_reads;
std::thread::id g_guiThread;

// The first line of the flood holds the one word of its kind in it.
constexpr char kWord[] = "quetzal";
const QByteArray kHead = QByteArray("The flood starts here, with a ") + kWord + " in it.\r\n";

// A stream made of the head and then the flood's blocks in their order, as sent or as shown,
// read from its start in pieces of any size.
class Replay {
public:
    Replay(const MixedFlood &flood, bool shown)
        : m_flood(flood)
        , m_shown(shown)
        , m_block(kHead)
    {}

    // Appends the next `count` bytes to `out`.
    void take(qint64 count, QByteArray &out)
    {
        while (count > 0) {
            if (m_at == m_block.size()) {
                const auto &[sent, shown] = m_flood.blocks[m_order.next()];
                m_block = m_shown ? shown : sent;
                m_at = 0;
            }
            const qint64 n = std::min<qint64>(count, m_block.size() - m_at);
            out.append(m_block.constData() + m_at, n);
            m_at += n;
            m_taken += n;
            count -= n;
        }
    }
    qint64 taken() const { return m_taken; }

private:
    const MixedFlood &m_flood;
    const bool m_shown;
    MixedFlood::Order m_order;
    QByteArray m_block;
    qint64 m_at = 0;
    qint64 m_taken = 0;
};

// The highest figures of memory while it lives, sampled every 10 ms on a thread of its own:
// this process's RssAnon, and from the cgroup's memory.stat (`group`, v1 or v2) the
// anonymous memory and the file pages that wait for the disk (dirty or being written).
class MemoryPeaks {
public:
    explicit MemoryPeaks(const QString &group)
        : m_stat(group + u"/memory.stat"_s)
        , m_thread([this] {
            while (!m_stop) {
                sample();
                ::usleep(10'000);
            }
        })
    {}
    ~MemoryPeaks()
    {
        m_stop = true;
        m_thread.join();
    }
    long anonKiB() const { return m_anon; }
    qint64 groupAnon() const { return m_groupAnon; }
    qint64 unwritten() const { return m_unwritten; }

private:
    void sample()
    {
        m_anon = std::max<long>(m_anon, statusKiB("RssAnon:"));
        QFile stat(m_stat);
        if (!stat.open(QIODevice::ReadOnly))
            return;
        qint64 anon = 0;
        qint64 unwritten = 0;
        for (const QByteArray &line : stat.readAll().split('\n')) {
            const QList<QByteArray> field = line.split(' ');
            if (field.size() != 2)
                continue;
            const qint64 value = field[1].toLongLong();
            // v1 names first, then v2's.
            if (field[0] == "rss" || field[0] == "anon")
                anon = value;
            else if (field[0] == "dirty" || field[0] == "writeback" || field[0] == "file_dirty"
                     || field[0] == "file_writeback")
                unwritten += value;
        }
        m_groupAnon = std::max<qint64>(m_groupAnon, anon);
        m_unwritten = std::max<qint64>(m_unwritten, unwritten);
    }

    const QString m_stat;
    std::atomic<bool> m_stop {false};
    std::atomic<long> m_anon {0};
    std::atomic<qint64> m_groupAnon {0};
    std::atomic<qint64> m_unwritten {0};
    std::thread m_thread;
};

// The longest time the clock in the status bar went without changing, seen every 20 ms.
class ClockWatch {
public:
    explicit ClockWatch(platform::TStatusPanel &panel)
        : m_panel(panel)
        , m_last(panel.text())
    {
        m_since.start();
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (m_panel.text() == m_last)
                return;
            m_last = m_panel.text();
            m_longest = std::max(m_longest, m_since.restart());
            ++m_changes;
        });
        m_poll.start(20);
    }
    qint64 longestMs() const { return std::max(m_longest, m_since.elapsed()); }
    int changes() const { return m_changes; }

private:
    platform::TStatusPanel &m_panel;
    QString m_last;
    QTimer m_poll;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
    int m_changes = 0;
};

// A sanitizer build, five times slower, floods less.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kFloodGibibytes = 2;
#else
constexpr qint64 kFloodGibibytes = 16;
#endif

}  // namespace

extern "C" ssize_t recv(int fd, void *buffer, size_t length, int flags)
{
    using Recv = ssize_t (*)(int, void *, size_t, int);
    static const auto real = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
    const ssize_t n = real(fd, buffer, length, flags);
    if (n > 0 && !(flags & MSG_PEEK) && std::this_thread::get_id() == g_guiThread)
        g_reads.push_back(n);
    return n;
}

class tst_Pressure : public QObject {
    Q_OBJECT

private slots:
    void floodFarLargerThanMemoryIsKeptWhole();
};

void tst_Pressure::floodFarLargerThanMemoryIsKeptWhole()
{
    if (qEnvironmentVariableIsEmpty("CHATCLIENT_MEMCG"))
        QSKIP("run through memcg.sh, which puts the test in a memory cgroup");
    const qint64 size = sizeFromEnvironment("CHATCLIENT_PRESSURE_GIB", kFloodGibibytes, 1 << 30);
    g_guiThread = std::this_thread::get_id();
    g_reads.reserve(size_t(size >> 16));

    // Chat lines, with every kind of token mixed in one block in sixteen: the decoder takes
    // plain text many times faster than a mixture, and the flood is about the size.
    MixedFlood flood(1 << 20);
    const QByteArray lines = floodLines(1 << 20);
    for (int i = 1; i < MixedFlood::kBlocks; ++i)
        flood.blocks[i] = {lines, lines};
    ErrorRecorder errors;
    std::atomic<qint64> sentCount {0};
    ThreadedServer server("127.0.0.135");
    QVERIFY2(server.listening(), server.error());
    const int files = namelessFiles();
    TestWindow window;
    QVERIFY(window.exposed());
    TForm1 &form = *window;
    const platform::LogText &log = form.Memo1->content();
    // memcg.sh saw to a folder on disk for it.
    QVERIFY2(namelessFiles() > files, "the log has no temporary file: it would be held in memory");
    const long anonBefore = statusKiB("RssAnon:");

    server.serveOne([&](int fd) {
        bool ok = sendAll(fd, kHead.constData(), size_t(kHead.size()));
        qint64 sent = kHead.size();
        MixedFlood::Order order;
        while (ok && sent < size) {
            const QByteArray &block = flood.blocks[order.next()].first;
            ok = sendAll(fd, block.constData(), size_t(block.size()));
            sent += block.size();
            sentCount = sent;
        }
        ::close(fd);
    });

    QElapsedTimer took;
    qint64 ms = 0;
    double loopGapMs = 0;
    qint64 clockGapMs = 0;
    int clockChanges = 0;
    long anonPeak = 0;
    qint64 groupAnonPeak = 0;
    qint64 unwrittenPeak = 0;
    {
        const MemoryPeaks memory(qEnvironmentVariable("CHATCLIENT_MEMCG"));
        const ClockWatch clock(form.StatusBar1->Panels(0));
        const LoopWatch loop(10);
        took.start();
        window.startConnecting(u"127.0.0.135"_s, server.port());
        QVERIFY(pumpUntil([&] { return form.client1->active(); }));
        QVERIFY(pumpUntil([&] { return !form.client1->active(); }, 600'000));
        ms = took.elapsed();
        server.join();
        loopGapMs = loop.longestGapMs();
        clockGapMs = clock.longestMs();
        clockChanges = clock.changes();
        anonPeak = memory.anonKiB();
        groupAnonPeak = memory.groupAnon();
        unwrittenPeak = memory.unwritten();
    }
    const double mib = double(sentCount) / (1 << 20);
    qInfo("%lld bytes (%.1f GiB) in %lld reads, %.1f s, %.0f MiB/s; RssAnon %ld KiB before, "
          "peak %ld KiB; VmHWM %ld KiB; the group's peak anonymous memory %lld KiB, file pages "
          "waiting for the disk %lld KiB; the clock changed %d times, longest unchanged %lld ms; "
          "the loop's longest pause %.1f ms",
          qlonglong(sentCount.load()), mib / 1024, qlonglong(g_reads.size()), double(ms) / 1000,
          mib * 1000 / double(ms), anonBefore, anonPeak, statusKiB("VmHWM:"),
          qlonglong(groupAnonPeak >> 10), qlonglong(unwrittenPeak >> 10), clockChanges,
          qlonglong(clockGapMs), loopGapMs);
    QCOMPARE(errors.messages, QStringList());
    QVERIFY(sentCount >= size);
    // The log's file goes to the disk as it grows: left to the kernel, its pages would fill the
    // group's memory waiting to be written, and whatever then needs memory in the process, the
    // reads and the clock with them, would wait for the disk too.
    QVERIFY2(unwrittenPeak <= qint64(128) << 20, qPrintable(QString::number(unwrittenPeak)));
    // The clock ticked throughout: once a second, never held up for long.
    QVERIFY2(clockGapMs <= 5000, qPrintable(QString::number(clockGapMs)));

    // The start of the log, as the user reaches it: Ctrl+Home shows the first line.
    form.Memo1->setFocus();
    QTest::keyClick(form.Memo1, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(form.Memo1->cursorPosition(), qint64(0));
    QCOMPARE(form.Memo1->verticalScrollBar()->value(), 0);
    QVERIFY(!form.Memo1->characterRect(0).isEmpty());
    // The word near the start, found from the end of the log going back (Ctrl+F, Shift+Enter):
    // a search through every byte, most of them paged out.
    QTest::keyClick(form.Memo1, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(form.Memo1, Qt::Key_F, Qt::ControlModifier);
    auto *dialog = form.Memo1->findChild<platform::TLogFindDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    auto *needle = dialog->findChild<QLineEdit *>();
    QTest::keyClicks(needle, QString::fromLatin1(kWord));
    took.restart();
    QTest::keyClick(needle, Qt::Key_Return, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->status().startsWith(u"Searching"_s), 300'000);
    const qint64 findMs = took.elapsed();
    QCOMPARE(form.Memo1->selectedText(), QString::fromLatin1(kWord));
    QCOMPARE(form.Memo1->anchorPosition(), qint64(kHead.indexOf(kWord)));
    QVERIFY(!form.Memo1->characterRect(form.Memo1->cursorPosition()).isEmpty());
    QTest::keyClick(needle, Qt::Key_Escape);

    // Every byte, replayed: each read as the program made it, decoded by the program's own
    // decoder, must give the text the tokens say it shows, and the log must read as the append
    // rule makes it from those entries (each line break stored as one LF).
    took.restart();
    Replay raw(flood, false);
    Replay shown(flood, true);
    chat::TextDecoder decoder;
    LogRule rule("\n");
    const char *const stored = log.data();
    const qint64 storedSize = log.size();
    qint64 at = 0;
    qint64 firstDifference = -1;
    QByteArray chunk;
    QByteArray expected;
    for (const qint64 n : g_reads) {
        chunk.clear();
        raw.take(n, chunk);
        const QByteArray text = decoder.decode(chunk);
        if (text.isEmpty())
            continue;
        expected.clear();
        shown.take(text.size(), expected);
        if (text != expected) {
            const auto where = std::mismatch(text.begin(), text.end(), expected.begin());
            QFAIL(qPrintable(QStringLiteral("the text shown differs from the tokens' at %1")
                                 .arg(shown.taken() - text.size() + (where.first - text.begin()))));
        }
        rule.add(text, [&](QByteArrayView piece) {
            if (firstDifference < 0
                && (at + piece.size() > storedSize
                    || std::memcmp(stored + at, piece.data(), size_t(piece.size())) != 0))
                firstDifference = at;
            at += piece.size();
        });
        if (firstDifference >= 0)
            break;
    }
    qInfo("found the word in %.1f s; compared the log in %.1f s", double(findMs) / 1000,
          double(took.elapsed()) / 1000);
    QCOMPARE(raw.taken(), qint64(sentCount));
    QCOMPARE(decoder.held(), 0);
    QVERIFY2(firstDifference < 0,
             qPrintable(QStringLiteral("the log differs at %1").arg(firstDifference)));
    QCOMPARE(at, storedSize);
    QCOMPARE(errors.messages, QStringList());
}

QTEST_MAIN(tst_Pressure)
#include "tst_pressure.moc"
