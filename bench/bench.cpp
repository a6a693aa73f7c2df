// SPDX-License-Identifier: MIT
// The chat log's benchmarks. Without arguments it runs every measurement several times, each in
// a fresh process of its own (so that peak memory is that run's alone), and prints the medians
// beside their targets. `--run NAME` runs one measurement and prints its figures as
// "key=value" lines.

#include "bench.h"

#include "chat/textdecoder.h"
#include "platform/log/logmemo.h"
#include "platform/net/clientsocket.h"
#include "support/log.h"
#include "support/loopwatch.h"
#include "support/peer.h"
#include "support/process.h"
#include "support/streams.h"
#include "support/window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

// Measures ingest, append cost and latency of the chat log and sets the medians beside targets in
// a table. main() picks a role from the arguments: one measurement, one of two helper drivers, or
// drive(), which starts this same executable again for the runs. A child hands its figures back as
// text through result(); collect() parses them into Figures and median() reduces them to one value
// for a row. The key strings are therefore the contract between a measurement and its row. In the
// flood measurements FloodServer holds the clock and ends the client's event loop, so its thread
// and the loop work in step.
void result(const char *key, double value)
{
    std::printf("%s=%.6g\n", key, value);
    // Output to a pipe is held back in blocks; flushed here, a figure reaches the parent even when
    // the process aborts later.
    std::fflush(stdout);
}

namespace {

// The loopback address the benchmark's servers listen on.
constexpr char kHost[] = "127.0.0.170";
// Both the size asked of floodLines() and the divisor in reportFlood(), so the two uses must stay
// tied to one constant.
constexpr qint64 kFloodBytes = qint64(64) << 20;

double ms(Clock::duration d)
{
    // Keeps the fraction: 1,500,000 ns gives 1.5, where a whole-number duration would give 1.
    return std::chrono::duration<double, std::milli>(d).count();
}

// Forgets the peak resident size so far, so that VmHWM measures from here.
void resetPeakRss()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    // Where the file does not open, the old peak stays, and the growth reported later may include
    // memory used during start-up.
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// Floods whoever connects and measures, from the server's side, the time until the client has
// read everything: it closes its end once it has seen the end of the stream.
struct FloodServer {
    ThreadedServer server {kHost};
    // Built with the server, before the memory baseline is read, so these 64 MiB belong to the
    // baseline and not to the growth, and making them costs no measured time.
    QByteArray data = floodLines(kFloodBytes);
    // Atomic because the serving callback sets it while the loop watch's condition reads it.
    std::atomic<bool> flooding {false};
    // Written before the quit is queued and read only after exec() has returned, which is why it
    // needs no lock.
    Clock::duration elapsed {};

    FloodServer()
    {
        if (!server.listening())
            qFatal("cannot listen on %s", kHost);
    }
    void start()
    {
        // The callback keeps a pointer to this object, so the server has to live until the flood
        // is over.
        server.serveOne([this](int fd) {
            flooding = true;
            const auto t0 = Clock::now();
            sendAll(fd, data.constData(), size_t(data.size()));
            ::shutdown(fd, SHUT_WR);
            char byte;
            // Waits for the client to close: recv() gives 0 at the end of the stream and -1 on an
            // error, and either ends the loop. Stopping the clock after sendAll() would leave out
            // bytes still in the kernel's socket buffers.
            while (::recv(fd, &byte, 1, 0) > 0) {}
            elapsed = Clock::now() - t0;
            flooding = false;
            ::close(fd);
            // Queued so that quit() runs in the application's own thread, after the elapsed time
            // has been stored.
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        });
    }
};

// The log as a plain read-only QPlainTextEdit, fed as the chat feeds its log.
class PlainLog : public QPlainTextEdit {
public:
    PlainLog()
    {
        setReadOnly(true);
        // With undo on, the document would also keep a history of the insertions, which would add
        // to the memory measured.
        setUndoRedoEnabled(false);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
    }
    void appendLine(QByteArrayView utf8)
    {
        QString entry = QString::fromUtf8(utf8);
        // The pair goes first: with the single replacement first, "a\r\nb" would become "a\n\nb"
        // and gain an empty line.
        entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        entry.replace(u'\r', u'\n');
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        // A block's length counts its separator, so an empty last line has length 1.
        const bool atLineStart = document()->lastBlock().length() <= 1;
        // From an empty document, "a" and then "b" give "a\nb\n": the newline goes after an entry
        // that starts on an empty line, and before one that follows text.
        cursor.insertText(atLineStart ? entry + u'\n' : u'\n' + entry);
        // The maximum is read after the insertion, which may have raised it, so the view follows
        // the end.
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
};

// --- Ingest -----------------------------------------------------------------------------------

void reportFlood(const FloodServer &server, qint64 rssBefore, const LoopWatch &gaps)
{
    const double seconds = ms(server.elapsed) / 1000;
    result("mib_per_s", double(kFloodBytes) / (1 << 20) / seconds);
    // Peak minus baseline, in KiB: a growth of 98,304 KiB over 67,108,864 bytes is 1.5 bytes per
    // byte. The server shares the process, so what it allocates during the flood counts too.
    result("rss_per_byte", double(statusKiB("VmHWM:") - rssBefore) * 1024 / double(kFloodBytes));
    result("longest_gap_ms", gaps.longestGapMs());
}

int runIngestWindow()
{
    FloodServer server;
    TestWindow window;
    LoopWatch gaps(10, [&server] { return bool(server.flooding); });
    // Lets the window settle first, so that its first events fall before the baseline. The peak is
    // then reset before the resident size is read, and only after both may the flood start.
    QApplication::processEvents();
    resetPeakRss();
    const qint64 before = residentKiB();
    server.start();
    window.startConnecting(QString::fromLatin1(kHost), server.server.port());
    QApplication::exec();
    reportFlood(server, before, gaps);
    // Nine tenths, 60,397,977 bytes, is the least accepted: a connection that broke early would
    // otherwise pass for a fast run.
    if (window->Memo1->content().size() < kFloodBytes * 9 / 10)
        qFatal("the log holds only %lld bytes", window->Memo1->content().size());
    return 0;
}

// The same flood into a bare socket: `sink` gets each read's bytes and the decoder, and decides
// what the figure includes. It runs in the event loop, so its cost slows the reading.
template <class Sink> int runIngestSocket(Sink sink)
{
    FloodServer server;
    platform::TClientSocket client;
    // One decoder serves the whole stream, since a read may end in the middle of a UTF-8
    // character.
    chat::TextDecoder decoder;
    client.setPort(server.server.port());
    client.setAddress(QString::fromLatin1(kHost));
    client.OnRead.bind([&](QObject *, platform::TCustomWinSocket &socket) {
        sink(decoder, socket.receiveText());
    });
    LoopWatch gaps(10, [&server] { return bool(server.flooding); });
    QApplication::processEvents();
    resetPeakRss();
    const qint64 before = residentKiB();
    server.start();
    // Comes after the handler, the port and the address are set and the server is waiting, so that
    // no early bytes are missed.
    client.setActive(true);
    QApplication::exec();
    reportFlood(server, before, gaps);
    return 0;
}

int runIngestDiscard()
{
    // Bytes are still received but neither decoded nor shown, which makes this the yardstick for
    // the cost of everything above the socket.
    return runIngestSocket([](chat::TextDecoder &, const QByteArray &) {});
}

int runIngestPlain()
{
    // Lives in this function because the sink refers to it until runIngestSocket() returns.
    PlainLog log;
    log.resize(449, 209);
    log.show();
    return runIngestSocket([&log](chat::TextDecoder &decoder, const QByteArray &bytes) {
        log.appendLine(QByteArrayView(decoder.decode(bytes)));
    });
}

// --- Append cost at scale ---------------------------------------------------------------------

// Nanoseconds per append of `entry`, the median of batches of `batch` appends.
double appendCost(platform::TLogMemo &log, const QByteArray &entry, int batch, int batches)
{
    std::vector<double> costs;
    for (int b = 0; b < batches; ++b) {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            log.appendLine(QByteArrayView(entry));
        // Milliseconds to nanoseconds, shared out over the batch: 0.5 ms for 1000 appends is 500
        // ns each.
        costs.push_back(ms(Clock::now() - t0) * 1e6 / batch);
        QApplication::processEvents();  // lets a frame be drawn, outside the timing
    }
    std::sort(costs.begin(), costs.end());
    // The middle of an odd number of batches, index 4 of 9 or 2 of 5; `batches` must be at least
    // 1.
    return costs[costs.size() / 2];
}

int runAppendScale()
{
    const QByteArray line70 = floodLines(70);
    const QByteArray huge(10'000'000, 'x');
    struct Case {
        const char *name;
        QByteArray entry;
        int batch;
        int batches;
    };
    const Case cases[]
        = {{"e70", line70, 1000, 9}, {"e1", QByteArray("x"), 1000, 9}, {"e10mb", huge, 1, 5}};
    for (const Case &c : cases) {
        // A new log for each case, so lines from the case before do not count.
        ShownLog log(449, 209);
        const auto fill = [&log](qint64 count, const QByteArray &entry) {
            // The log is filled with one-byte lines for the 10 MB case: ten million entries of
            // that size would be 10^14 bytes.
            const QByteArray filler = entry.size() > 1000 ? QByteArray("x") : entry;
            // Starts from the paragraphs already there, so a second fill only tops the log up, and
            // the entries appended while measuring count towards its goal.
            for (qint64 i = log.content().paragraphCount() - 1; i < count; ++i)
                log.appendLine(QByteArrayView(filler));
            QApplication::processEvents();
        };
        fill(1000, c.entry);
        const double small = appendCost(log, c.entry, c.batch, c.batches);
        fill(10'000'000, c.entry);
        const double large = appendCost(log, c.entry, c.batch, c.batches);
        result((std::string(c.name) + "_ns_1e3").c_str(), small);
        result((std::string(c.name) + "_ns_1e7").c_str(), large);
        // Close to 1 when the cost of an append does not depend on how long the log is.
        result((std::string(c.name) + "_ratio").c_str(), large / small);
    }
    return 0;
}

// --- Latency ----------------------------------------------------------------------------------

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    // With 500 values and p = 0.99 the index is 495; the bound keeps p = 1 on the last value, and
    // an empty sample gives 0.
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

int runLatency()
{
    constexpr int kMessages = 500;
    Peer peer(kHost);
    TestWindow window;
    if (!window.connectTo(peer))
        qFatal("the window did not connect to %s", kHost);
    TForm1 &form = *window;
    const int fd = peer.clientFd();

    // Server to log: a numbered line every 10 ms; each is timed when its entry is stored.
    std::vector<Clock::time_point> sentAt(kMessages);
    std::vector<double> toLog;
    form.Memo1->OnAppend.bind([&](QObject *) {
        const platform::LogText &text = form.Memo1->content();
        const qint64 p = text.paragraphCount() - 3;  // "msg N", then the entry's empty line
        // Fewer than three paragraphs cannot hold a whole message yet.
        if (p < 0)
            return;
        const QByteArray line = text.bytes(text.paragraphStart(p), text.paragraphEnd(p));
        if (!line.startsWith("msg "))
            return;
        const int n = line.mid(4).toInt();
        // Keeps the number read from the text inside `sentAt`: "msg 17" looks up entry 17, while
        // 500 or more is ignored.
        if (n >= 0 && n < kMessages)
            toLog.push_back(ms(Clock::now() - sentAt[size_t(n)]));
    });
    std::thread sender([&] {
        for (int i = 0; i < kMessages; ++i) {
            const QByteArray message = "msg " + QByteArray::number(i) + "\r\n";
            // Noted before the bytes leave, because the append handler may look the time up as
            // soon as they arrive.
            sentAt[size_t(i)] = Clock::now();
            sendAll(fd, message.constData(), size_t(message.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    QElapsedTimer waited;
    waited.start();
    // Sending takes about 5 seconds, 500 times 10 ms, so 20 leave room for a slow machine. The
    // loop sleeps between events and looks at the clock only when one has been handled.
    while (toLog.size() < size_t(kMessages) && waited.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    sender.join();
    // The handler refers to local variables that are destroyed before the window, and entries from
    // the second half are not to be timed.
    form.Memo1->OnAppend.bind(nullptr);

    // Enter to server: "x" typed, then Enter; timed until the bytes arrive.
    std::vector<double> toServer;
    std::atomic<bool> done {false};
    // Set by this thread before Enter and read by the reader's thread when the bytes are in.
    std::atomic<Clock::time_point> pressed {};
    std::thread reader([&] {
        char buffer[64];
        qint64 got = 0;
        while (!done) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got += n;
            // A message counts as three bytes, so one that arrives as 2 and then 1 is timed once,
            // at the third byte, and not at the first piece.
            if (got % 3 == 0)
                toServer.push_back(ms(Clock::now() - pressed.load()));
        }
    });
    form.Memo2->setFocus();
    for (int i = 0; i < 200; ++i) {
        QTest::keyClicks(form.Memo2, QStringLiteral("x"));
        const size_t before = toServer.size();
        // Taken after "x" is typed, so only the handling of Enter and the way to the server are
        // timed.
        pressed = Clock::now();
        QTest::keyClick(form.Memo2, Qt::Key_Return);
        // Turns the event loop without sleeping until the reader has noted this message, so one
        // message is under way at a time and `pressed` still belongs to it.
        while (toServer.size() == before)
            QApplication::processEvents();
        QTest::qWait(10);
    }
    // The flag alone would not end the reader, which may be blocked in recv(); the shutdown after
    // it makes that call return.
    done = true;
    ::shutdown(fd, SHUT_RDWR);
    // The reader adds to `toServer`, so the percentiles have to wait for its end.
    reader.join();

    result("log_p50_ms", percentile(toLog, 0.5));
    result("log_p99_ms", percentile(toLog, 0.99));
    result("send_p50_ms", percentile(toServer, 0.5));
    result("send_p99_ms", percentile(toServer, 0.99));
    return 0;
}

// --- The driver -------------------------------------------------------------------------------

using Figures = std::map<std::string, std::vector<double>>;

void collect(Figures &figures, const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Passes over lines without a key, such as the empty piece after the last newline. A key
        // met again gains another value, which is how the runs add up.
        if (eq > 0)
            figures[line.left(eq).toStdString()].push_back(line.mid(eq + 1).toDouble());
    }
}

bool runChild(Figures &figures, const QString &name, int runs)
{
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Needs no display, so these runs do not depend on the desktop they are started from.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), name});
        // A failed run, or one longer than ten minutes, ends this measurement; figures from the
        // runs before it stay in `figures` and still make a median.
        if (!child.waitForFinished(600'000) || child.exitCode() != 0) {
            std::fprintf(stderr, "%s failed\n", qPrintable(name));
            return false;
        }
        collect(figures, child.readAllStandardOutput());
    }
    return true;
}

double median(const Figures &figures, const std::string &key)
{
    const auto it = figures.find(key);
    if (it == figures.end() || it->second.empty())
        return -1;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    // An even count takes the mean of the middle two: 1, 2, 3 and 10 give 2.5.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int drive(int runs, const QString &chatclient)
{
    Figures window, discard, plain, scale, latency, startup;
    runChild(window, QStringLiteral("ingest-window"), runs);
    runChild(discard, QStringLiteral("ingest-discard"), runs);
    runChild(plain, QStringLiteral("ingest-plain"), runs);
    runChild(scale, QStringLiteral("append-scale"), runs);
    runChild(latency, QStringLiteral("latency"), runs);
    Figures search;
    runChild(search, QStringLiteral("search"), runs);
    Figures accessible;
    {
        // One child for all runs: it repeats the measurement itself, so `runs` goes along as an
        // argument. Its exit code is not looked at, and what it printed before a failure is still
        // collected.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--accessible-append"), QString::number(runs)});
        child.waitForFinished(600'000);
        collect(accessible, child.readAllStandardOutput());
    }
    {
        // Again a driver that does its own repeats, this time given the path of the program to
        // start.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--startup"), chatclient, QString::number(runs)});
        child.waitForFinished(600'000);
        collect(startup, child.readAllStandardOutput());
    }

    const double w = median(window, "mib_per_s");
    const double d = median(discard, "mib_per_s");
    const double p = median(plain, "mib_per_s");
    // The column widths here must match those in `row`, or the headings drift from their figures.
    std::printf("\n%-44s %14s %-16s %s\n", "figure (median of runs)", "measured", "target",
                "baseline");
    const auto row = [](const char *figure, double value, const char *unit, const char *target,
                        const std::string &baseline) {
        char measured[64];
        // Three significant digits would turn 1234.6 into 1.23e+03; from 1000 on it is printed
        // whole, as 1235.
        if (value >= 1000)
            std::snprintf(measured, sizeof measured, "%.0f %s", value, unit);
        else
            std::snprintf(measured, sizeof measured, "%.3g %s", value, unit);
        std::printf("%-44s %14s %-16s %s\n", figure, measured, target, baseline.c_str());
    };
    // Shared by the rows below, which works because `row` prints at once, before the next text
    // overwrites it. Longer text is cut at 127 characters.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "discarding reader %.0f MiB/s; QPlainTextEdit %.1f MiB/s",
                  d, p);
    row("1. ingest, the real window", w, "MiB/s", "", buffer);
    row("   window / discarding reader", w / d * 100, "%", ">= 25 %", "");
    row("   window / QPlainTextEdit", w / p, "x", ">= 10 x", "");
    std::snprintf(buffer, sizeof buffer, "QPlainTextEdit %.2f B/B", median(plain, "rss_per_byte"));
    row("2. peak RSS growth per byte logged", median(window, "rss_per_byte"), "B/B", "<= 1.5",
        buffer);
    row("   idle RSS after start-up (Xvfb)", median(startup, "idle_rss_mib"), "MiB", "<= 40", "");
    std::snprintf(buffer, sizeof buffer, "discarding %.1f ms; QPlainTextEdit %.1f ms",
                  median(discard, "longest_gap_ms"), median(plain, "longest_gap_ms"));
    row("3. longest 10 ms timer gap during the flood", median(window, "longest_gap_ms"), "ms",
        "<= 16", buffer);
    // These keys are the case names in runAppendScale(); a case renamed there has to be renamed
    // here too.
    for (const auto &[key, label] :
         {std::pair {"e70", "70-byte"}, std::pair {"e1", "1-byte"}, std::pair {"e10mb", "10 MB"}}) {
        std::snprintf(buffer, sizeof buffer, "%.4g ns at 10^3, %.4g ns at 10^7",
                      median(scale, std::string(key) + "_ns_1e3"),
                      median(scale, std::string(key) + "_ns_1e7"));
        const std::string figure = std::string("4. append at 10^7 / at 10^3, ") + label + " entry";
        // The median of the ratios within each run, so it can differ slightly from the quotient of
        // the two medians printed beside it.
        row(figure.c_str(), median(scale, std::string(key) + "_ratio"), "x", "<= 1.25", buffer);
    }
    row("5. server send -> in log, p50", median(latency, "log_p50_ms"), "ms", "<= 1", "");
    row("   server send -> in log, p99", median(latency, "log_p99_ms"), "ms", "<= 5", "");
    row("   Enter -> bytes at server, p50", median(latency, "send_p50_ms"), "ms", "<= 1", "");
    row("   Enter -> bytes at server, p99", median(latency, "send_p99_ms"), "ms", "<= 5", "");
    row("6. exec -> first frame (Xvfb)", median(startup, "first_frame_ms"), "ms", "<= 100",
        "xterm ~115 ms, PuTTY ~140 ms (measured here once)");
    row("7. idle CPU, connected, over 10 s", median(startup, "idle_cpu_ms"), "ms", "<= 20", "");
    std::snprintf(buffer, sizeof buffer, "%.3g us on, %.3g us off; %.0f events heard a run",
                  median(accessible, "on_ns") / 1000, median(accessible, "off_ns") / 1000,
                  median(accessible, "listener_events_per_run"));
    // Here it is the quotient of the two medians, not the median of the per-run ratios.
    row("8. append, screen reader listening / a11y off",
        median(accessible, "on_ns") / median(accessible, "off_ns"), "x", "<= 2", buffer);
    const double memmem = median(search, "memmem_mib_per_s");
    std::snprintf(buffer, sizeof buffer, "memmem %.0f MiB/s; first search (pages mapped in) %.0f",
                  memmem, median(search, "cold_mib_per_s"));
    row("9. find in 1 GiB from the end, case as is", median(search, "case_mib_per_s"), "MiB/s",
        ">= 1024", buffer);
    row("   find in 1 GiB, by case folding", median(search, "fold_mib_per_s"), "MiB/s", ">= 300",
        "");
    row("   case as is / memmem", median(search, "case_mib_per_s") / memmem, "x", "", "");
    std::snprintf(buffer, sizeof buffer, "by case folding %.1f ms; first search %.1f ms",
                  median(search, "fold_gap_ms"), median(search, "cold_gap_ms"));
    row("   longest 10 ms timer gap, searching", median(search, "case_gap_ms"), "ms", "<= 16",
        buffer);
    // The processor count is 0 where the system does not tell it.
    std::printf("\n%d runs each; %d processors\n", runs, int(std::thread::hardware_concurrency()));
    // Returned whether or not the targets are met: they are printed for the reader and not
    // compared.
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Copied before an application object exists, because Qt takes its own options out of argc and
    // argv, and because the arguments decide which kind of application is built.
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.size() >= 2 && args[0] == QStringLiteral("--accessible-append")) {
        // The drivers only start processes and show nothing themselves, so they do without a GUI
        // application.
        QCoreApplication app(argc, argv);
        return runAccessibleAppendDriver(args[1].toInt());
    }
    if (args.size() >= 3 && args[0] == QStringLiteral("--startup")) {
        QCoreApplication app(argc, argv);
        return runStartup(args[1], args[2].toInt());
    }
    if (args.size() == 2 && args[0] == QStringLiteral("--run")) {
        // The measurements create widgets, which need a full QApplication to exist first.
        QApplication app(argc, argv);
        const QString &name = args[1];
        if (name == QStringLiteral("ingest-window"))
            return runIngestWindow();
        if (name == QStringLiteral("ingest-discard"))
            return runIngestDiscard();
        if (name == QStringLiteral("ingest-plain"))
            return runIngestPlain();
        if (name == QStringLiteral("append-scale"))
            return runAppendScale();
        if (name == QStringLiteral("latency"))
            return runLatency();
        if (name == QStringLiteral("append-accessible"))
            return runAccessibleAppend();
        if (name == QStringLiteral("search"))
            return runSearch();
        // An unknown name; runChild() sees the nonzero code and reports the failure.
        return 2;
    }
    QCoreApplication app(argc, argv);
    int runs = 5;
    QString chatclient
        = QCoreApplication::applicationDirPath() + QStringLiteral("/../app/chatclient");
    // Options are read in pairs, so a last one without its value is ignored, as is a pair with an
    // unknown name.
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        // Text that is no number converts to 0, and the lower bound turns that into one run.
        if (args[i] == QStringLiteral("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--chatclient"))
            chatclient = args[i + 1];
    }
    return drive(runs, chatclient);
}
