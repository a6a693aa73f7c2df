// SPDX-License-Identifier: MIT
// The benchmarks' driver. Without arguments it runs every measurement several times, each in a
// fresh process of its own (so that peak memory is that run's alone), collects the "key=value"
// lines each run prints, and prints the medians beside their targets. `--run NAME` runs one
// measurement and prints its figures.

#include "bench.h"

#include <QApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

void result(const char *key, double value)
{
    std::printf("%s=%.6g\n", key, value);
    std::fflush(stdout);
}

namespace {

using Figures = std::map<std::string, std::vector<double>>;

void collect(Figures &figures, const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            figures[line.left(eq).toStdString()].push_back(line.mid(eq + 1).toDouble());
    }
}

bool runChild(Figures &figures, const QString &name, int runs)
{
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), name});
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
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--accessible-append"), QString::number(runs)});
        child.waitForFinished(600'000);
        collect(accessible, child.readAllStandardOutput());
    }
    {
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
    std::printf("\n%-44s %14s %-16s %s\n", "figure (median of runs)", "measured", "target",
                "baseline");
    const auto row = [](const char *figure, double value, const char *unit, const char *target,
                        const std::string &baseline) {
        char measured[64];
        if (value >= 1000)
            std::snprintf(measured, sizeof measured, "%.0f %s", value, unit);
        else
            std::snprintf(measured, sizeof measured, "%.3g %s", value, unit);
        std::printf("%-44s %14s %-16s %s\n", figure, measured, target, baseline.c_str());
    };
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
    for (const auto &[key, label] :
         {std::pair {"e70", "70-byte"}, std::pair {"e1", "1-byte"}, std::pair {"e10mb", "10 MB"}}) {
        std::snprintf(buffer, sizeof buffer, "%.4g ns at 10^3, %.4g ns at 10^7",
                      median(scale, std::string(key) + "_ns_1e3"),
                      median(scale, std::string(key) + "_ns_1e7"));
        const std::string figure = std::string("4. append at 10^7 / at 10^3, ") + label + " entry";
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
    std::printf("\n%d runs each; %d processors\n", runs, int(std::thread::hardware_concurrency()));
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (args.size() >= 2 && args[0] == QStringLiteral("--accessible-append")) {
        QCoreApplication app(argc, argv);
        return runAccessibleAppendDriver(args[1].toInt());
    }
    if (args.size() >= 3 && args[0] == QStringLiteral("--startup")) {
        QCoreApplication app(argc, argv);
        return runStartup(args[1], args[2].toInt());
    }
    if (args.size() == 2 && args[0] == QStringLiteral("--run")) {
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
        return 2;
    }
    QCoreApplication app(argc, argv);
    int runs = 5;
    QString chatclient
        = QCoreApplication::applicationDirPath() + QStringLiteral("/../app/chatclient");
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--chatclient"))
            chatclient = args[i + 1];
    }
    return drive(runs, chatclient);
}
