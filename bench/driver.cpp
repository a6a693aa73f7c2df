// SPDX-License-Identifier: MIT
// The benchmarks' driver. Without arguments it runs every measurement several times, each in a
// fresh process of its own (so that peak memory is that run's alone), collects the "key=value"
// lines each run prints, and prints their medians as one table beside their targets
// (report.cpp). It exits with 1, naming each figure that missed its target, when any did or any
// run failed. `--run NAME` runs one measurement and prints its figures.

#include "bench.h"
#include "report.h"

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

// The values each figure took, one a run, keyed "measurement.key".
using Figures = std::map<std::string, std::vector<double>>;

void collect(Figures &figures, const std::string &measurement, const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            figures[measurement + '.' + line.left(eq).toStdString()].push_back(
                line.mid(eq + 1).toDouble());
    }
}

// Runs this program with `args`, `times` times, and collects what it prints under
// `measurement`. A run that fails, crashes or takes over 10 minutes ends the measurement: its
// figures are dropped, so that they show as not measured and miss their targets.
bool runChild(Figures &figures, const std::string &measurement, const QStringList &args, int times,
              bool offscreen)
{
    Figures collected;
    for (int i = 0; i < times; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (offscreen)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), args);
        if (!child.waitForFinished(600'000) || child.exitStatus() != QProcess::NormalExit
            || child.exitCode() != 0) {
            std::fprintf(stderr, "%s failed\n", measurement.c_str());
            return false;
        }
        collect(collected, measurement, child.readAllStandardOutput());
    }
    figures.merge(collected);
    return true;
}

Medians medians(const Figures &figures)
{
    Medians result;
    for (auto [key, v] : figures) {
        if (v.empty())
            continue;
        std::sort(v.begin(), v.end());
        result[key] = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    return result;
}

// Runs every measurement, prints the table of figures and returns 0 when every measurement ran
// and every figure met its target.
int drive(int runs, const QString &chatclient)
{
    Figures figures;
    std::vector<std::string> failed;
    const auto run
        = [&](const char *measurement, const QStringList &args, int times, bool offscreen) {
              if (!runChild(figures, measurement, args, times, offscreen))
                  failed.push_back(measurement);
          };
    for (const char *name : {"ingest-window", "ingest-discard", "ingest-plain", "append-scale",
                             "latency", "search", "save", "box-edit", "text-queries"})
        run(name, {QStringLiteral("--run"), QString::fromLatin1(name)}, runs, true);
    // These run their own private X server and repeat inside one process.
    run("accessible-append", {QStringLiteral("--accessible-append"), QString::number(runs)}, 1,
        false);
    run("startup", {QStringLiteral("--startup"), chatclient, QString::number(runs)}, 1, false);
    run("paste", {QStringLiteral("--paste"), QString::number(runs)}, 1, false);

    std::printf("\n");
    const int missed = printReport(figureTable(medians(figures)), stdout, stderr);
    std::printf("\n%d runs each; %d processors\n", runs, int(std::thread::hardware_concurrency()));
    for (const std::string &measurement : failed)
        std::fprintf(stderr, "failed: %s\n", measurement.c_str());
    if (missed == 0 && failed.empty()) {
        std::printf("Every figure met its target.\n");
        return 0;
    }
    std::fprintf(stderr, "%d figures missed their targets; %d measurements failed\n", missed,
                 int(failed.size()));
    return 1;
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
    if (args.size() >= 2 && args[0] == QStringLiteral("--paste")) {
        QCoreApplication app(argc, argv);
        return runPasteDriver(args[1].toInt());
    }
    if (args.size() == 4 && args[0] == QStringLiteral("--run")
        && args[1] == QStringLiteral("paste")) {
        QApplication app(argc, argv);
        return runPaste(args[2].toLongLong(), args[3] == QStringLiteral("qt"));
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
        if (name == QStringLiteral("save"))
            return runSave();
        if (name == QStringLiteral("box-edit"))
            return runBoxEdit();
        if (name == QStringLiteral("text-queries"))
            return runTextQueries();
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
