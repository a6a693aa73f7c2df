// SPDX-License-Identifier: MIT
// The benchmark's report: a figure that misses its target, or that no run measured, fails the
// benchmark and is named; the run of figures the targets were set from passes.

#include "report.h"

#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <limits>

// Makes Target known to Qt's meta-type system, through which addColumn<Target>() and QFETCH pass
// the values of a test data column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Target)

namespace {

// Stands for a figure that was not measured. NaN compares false with every number, so neither a
// floor nor a ceiling can hold for it by a plain comparison.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What printReport writes to its two streams, and what it returns.
struct Printed {
    QByteArray out;
    QByteArray err;
    int missed = 0;
};

// Takes over a buffer made by open_memstream: the bytes are copied into the QByteArray first, then
// the buffer is freed, so the caller must not use it again. The size is passed along rather than
// found by looking for a terminating zero.
QByteArray readStream(char *buffer, size_t size)
{
    QByteArray text(buffer, qsizetype(size));
    std::free(buffer);
    return text;
}

Printed print(const std::vector<Figure> &table)
{
    char *outBuffer = nullptr;
    char *errBuffer = nullptr;
    size_t outSize = 0;
    size_t errSize = 0;
    // The stream keeps the addresses of the buffer pointer and the size and writes to them later,
    // so both variables have to live until it is closed.
    std::FILE *out = open_memstream(&outBuffer, &outSize);
    std::FILE *err = open_memstream(&errBuffer, &errSize);
    Printed printed;
    printed.missed = printReport(table, out, err);
    // The buffer pointers and sizes are only reliable after a flush or a close, so both streams
    // are closed before readStream() looks at them.
    std::fclose(out);
    std::fclose(err);
    printed.out = readStream(outBuffer, outSize);
    printed.err = readStream(errBuffer, errSize);
    return printed;
}

// The medians of a run on a 15-core virtual machine in which every figure met its target.
Medians passingRun()
{
    // Each entry stands by itself, and nothing here derives one from another. The ratios are
    // figures of their own: append-scale.e70_ratio is 0.557, while 78.96 / 148.2 is about 0.533.
    // Changing a time therefore leaves its ratio as it was, and both need to be updated together.
    // The tests below look for some of these numbers and keys literally, such as 895 and
    // "startup.idle_cpu_ms".
    return {
        {"ingest-window.mib_per_s", 895},
        {"ingest-window.rss_per_byte", 0.23},
        {"ingest-window.longest_gap_ms", 14.8},
        {"ingest-discard.mib_per_s", 3361},
        {"ingest-discard.longest_gap_ms", 10.0},
        {"ingest-plain.mib_per_s", 19.6},
        {"ingest-plain.rss_per_byte", 4.16},
        {"ingest-plain.longest_gap_ms", 225.4},
        {"append-scale.e70_ratio", 0.557},
        {"append-scale.e70_ns_1e3", 148.2},
        {"append-scale.e70_ns_1e7", 78.96},
        {"append-scale.e1_ratio", 0.655},
        {"append-scale.e1_ns_1e3", 69.08},
        {"append-scale.e1_ns_1e7", 45.34},
        {"append-scale.e10mb_ratio", 0.989},
        {"append-scale.e10mb_ns_1e3", 6.489e6},
        {"append-scale.e10mb_ns_1e7", 6.419e6},
        {"latency.log_p50_ms", 0.0702},
        {"latency.log_p99_ms", 0.162},
        {"latency.send_p50_ms", 0.0756},
        {"latency.send_p99_ms", 2.54},
        {"startup.first_frame_ms", 52.1},
        {"startup.idle_rss_mib", 31.8},
        {"startup.idle_cpu_ms", 17.6},
        {"accessible-append.on_ns", 1620},
        {"accessible-append.off_ns", 1330},
        {"accessible-append.listener_events_per_run", 11},
        {"search.case_mib_per_s", 6352},
        {"search.fold_mib_per_s", 1937},
        {"search.memmem_mib_per_s", 6285},
        {"search.cold_mib_per_s", 803},
        {"search.case_gap_ms", 12.4},
        {"search.fold_gap_ms", 12.3},
        {"search.cold_gap_ms", 14.0},
        {"save.save_mib_per_s", 1066},
        {"save.cp_sync_mib_per_s", 616},
        {"save.cp_mib_per_s", 1128},
        {"save.save_gap_ms", 10.8},
        {"paste.mb100_ms", 766},
        {"paste.mb100_gap_ms", 17.4},
        {"paste.mb100_hwm_mib", 50.5},
        {"paste.mb100_anon_mib", 21.2},
        {"paste.mb100_qt_ms", 218},
        {"paste.mb100_qt_hwm_mib", 346},
        {"paste.gib1_ms", 5311},
        {"paste.gib1_gap_ms", 20.0},
        {"paste.gib1_hwm_mib", 52.4},
        {"paste.gib1_anon_mib", 21.4},
        {"save.idle_gap_ms", 10.4},
        {"box-edit.empty_edit_ms", 1.99},
        {"box-edit.letters_paste_gap_ms", 29.8},
        {"box-edit.letters_edit_ms", 5.34},
        {"box-edit.words_paste_gap_ms", 21.4},
        {"box-edit.words_edit_ms", 5.03},
        {"box-edit.ideographs_paste_gap_ms", 41.1},
        {"box-edit.ideographs_edit_ms", 18.4},
        {"box-edit.marks_paste_gap_ms", 24.4},
        {"box-edit.marks_edit_ms", 5.38},
        {"box-edit.lines_paste_gap_ms", 106.7},
        {"box-edit.lines_edit_ms", 9.14},
        {"text-queries.rect_shown_us_1k", 1.45},
        {"text-queries.rect_shown_us_1m", 3.56},
        {"text-queries.rect_shown_us_100m", 3.55},
        {"text-queries.rect_shown_us_1g", 3.59},
        {"text-queries.rect_shown_ratio_1g", 2.46},
        {"text-queries.rect_far_us_1k", 1.36},
        {"text-queries.rect_far_us_1m", 2.91},
        {"text-queries.rect_far_us_100m", 0.952},
        {"text-queries.rect_far_us_1g", 1.44},
        {"text-queries.rect_far_ratio_1g", 1.08},
        {"text-queries.rect_flood_us_1k", 18},
        {"text-queries.rect_flood_us_1m", 18.5},
        {"text-queries.rect_flood_us_100m", 18.2},
        {"text-queries.rect_flood_us_1g", 18.1},
        {"text-queries.rect_flood_ratio_1g", 1.01},
        {"text-queries.point_us_1k", 0.867},
        {"text-queries.point_us_1m", 1.21},
        {"text-queries.point_us_100m", 1.21},
        {"text-queries.point_us_1g", 1.23},
        {"text-queries.point_ratio_1g", 1.41},
        {"text-queries.line_shown_us_1k", 0.881},
        {"text-queries.line_shown_us_1m", 3.27},
        {"text-queries.line_shown_us_100m", 3.18},
        {"text-queries.line_shown_us_1g", 3.19},
        {"text-queries.line_shown_ratio_1g", 3.57},
        {"text-queries.line_far_us_1k", 0.826},
        {"text-queries.line_far_us_1m", 2.89},
        {"text-queries.line_far_us_100m", 0.491},
        {"text-queries.line_far_us_1g", 1.07},
        {"text-queries.line_far_ratio_1g", 1.3},
        {"text-queries.word_far_us_1k", 1.96},
        {"text-queries.word_far_us_1m", 3.84},
        {"text-queries.word_far_us_100m", 1.8},
        {"text-queries.word_far_us_1g", 2.22},
        {"text-queries.word_far_ratio_1g", 1.13},
        {"text-queries.attributes_far_us_1k", 4.68},
        {"text-queries.attributes_far_us_1m", 6.59},
        {"text-queries.attributes_far_us_100m", 4.63},
        {"text-queries.attributes_far_us_1g", 5.08},
        {"text-queries.attributes_far_ratio_1g", 1.09},
        {"text-queries.count_us_1k", 0.0304},
        {"text-queries.count_us_1m", 0.0316},
        {"text-queries.count_us_100m", 0.0313},
        {"text-queries.count_us_1g", 0.0307},
        {"text-queries.count_ratio_1g", 1.02},
        {"text-queries.rect_first_us_1k", 4.45},
        {"text-queries.rect_first_us_1m", 15.6},
        {"text-queries.rect_first_us_100m", 16.2},
        {"text-queries.rect_first_us_1g", 16.5},
        {"text-queries.rect_first_ratio_1g", 3.81},
    };
}

}  // namespace

// The tests go from the single comparison, through a small table written by hand, to the real
// table from figureTable(), which is fed a full run, an empty one and one with gaps.
class tst_BenchReport : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this function for the rows and then runs the test of the same name without _data
    // once for each row. QFETCH finds a column by its name, so the names here and there have to
    // agree.
    void targetIsMetOnlyByAMeasuredValueOnItsSide_data()
    {
        QTest::addColumn<Target>("target");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("met");
        QTest::newRow("at least, above") << atLeast(25) << 26.6 << true;
        // The bound itself counts as met, for floors and ceilings alike; the rows on either side
        // of it pin the direction of the comparison.
        QTest::newRow("at least, on the bound") << atLeast(25) << 25.0 << true;
        QTest::newRow("at least, below") << atLeast(25) << 24.9 << false;
        QTest::newRow("at most, below") << atMost(16) << 14.8 << true;
        QTest::newRow("at most, on the bound") << atMost(16) << 16.0 << true;
        QTest::newRow("at most, above") << atMost(16) << 16.1 << false;
        // Before, a figure no run printed was -1, which passed every ceiling.
        QTest::newRow("at most, not measured") << atMost(16) << kNaN << false;
        QTest::newRow("at least, not measured") << atLeast(25) << kNaN << false;
        // A figure without a target is only reported, so a missing value is no miss.
        QTest::newRow("no target, not measured") << Target {} << kNaN << true;
    }
    void targetIsMetOnlyByAMeasuredValueOnItsSide()
    {
        QFETCH(Target, target);
        QFETCH(double, value);
        QFETCH(bool, met);
        QCOMPARE(target.metBy(value), met);
    }

    void missedFiguresAreCountedAndNamed()
    {
        // One figure of each sort: no target, over its ceiling (17.2 against 16), within it (0.07
        // against 1), and not measured. The second and the fourth are missed, which makes 2.
        const std::vector<Figure> table = {
            {"1. ingest", 895, "MiB/s", {}, "baseline text"},
            {"3. longest gap", 17.2, "ms", atMost(16), ""},
            {"5. latency p50", 0.07, "ms", atMost(1), ""},
            {"7. idle CPU", kNaN, "ms", atMost(20), ""},
        };
        const Printed printed = print(table);
        QCOMPARE(printed.missed, 2);
        // Compares the whole text, so the order of the table, the wording and the number format
        // are all fixed, and a line for a figure that passed would fail the test.
        QCOMPARE(printed.err,
                 QByteArray("missed: 3. longest gap: 17.2 ms, target <= 16 ms\n"
                            "missed: 7. idle CPU: not measured, target <= 20 ms\n"));
        // The text ends with a line break, so split() gives an empty last element, which the loop
        // below leaves out. The figures begin at lines[2]; lines[3] is thus the second figure.
        // Four columns take five bars: one at each end and three between.
        const QList<QByteArray> lines = printed.out.split('\n');
        QCOMPARE(lines.size(), 2 + 4 + 1);  // the heading, its rule, the figures, the last break
        QVERIFY(lines[3].contains(" 17.2 ms |") && lines[3].contains("<= 16 ms: missed"));
        QVERIFY(lines[4].contains(" 0.07 ms |") && !lines[4].contains("missed"));
        QVERIFY(lines[5].contains("not measured") && lines[5].contains("<= 20 ms: missed"));
        // Every row has the four columns of the heading, in the same places.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QCOMPARE(lines[i].count('|'), 5);
    }

    void theRunTheTargetsWereSetFromPasses()
    {
        const Printed printed = print(figureTable(passingRun()));
        // Compared before the count, so that a failure shows the names of the missed figures and
        // not just how many there were.
        QCOMPARE(printed.err, QByteArray());
        QCOMPARE(printed.missed, 0);
        QVERIFY(printed.out.contains(" 895 MiB/s |"));
    }

    // A measurement whose runs all failed prints nothing: none of its figures may pass.
    void everyTargetIsMissedWhenNothingWasMeasured()
    {
        // With no medians at all the table still has to list its figures, each target among them
        // unmet.
        const std::vector<Figure> table = figureTable({});
        int targets = 0;
        for (const Figure &figure : table) {
            if (figure.target.kind != Target::None) {
                ++targets;
                // The label tells which figure passed without a measurement.
                QVERIFY2(!figure.target.metBy(figure.value), figure.label.c_str());
            }
        }
        QCOMPARE(print(table).missed, targets);
        // Keeps the test from passing on nothing: with an empty table both counts above would be 0
        // and agree. The number is a lower limit, so further targets can be added without changing
        // it.
        QVERIFY(targets >= 17);
    }

    // Each figure missing from an otherwise passing run fails the figures made from it.
    void aMissingMeasurementFailsItsFigures()
    {
        Medians run = passingRun();
        // Only the throughput is taken out; the longest gap of the same measurement stays. The
        // figure that fails is named as a ratio, window / discarding reader, so one of its two
        // inputs is still there (895) and must not be enough to give a value. In the full run the
        // quotient is 895 / 3361, about 26.6 %.
        run.erase("ingest-discard.mib_per_s");
        run.erase("startup.idle_cpu_ms");
        const Printed printed = print(figureTable(run));
        // Two medians removed, two figures missed: no other figure with a target may depend on
        // either of them.
        QCOMPARE(printed.missed, 2);
        QVERIFY(printed.err.contains("missed: window / discarding reader: not measured"));
        QVERIFY(printed.err.contains("7. idle CPU, connected, over 10 s: not measured"));
    }
};

// Runs the tests without an application object, as none of them needs an event loop. The moc file
// is included below because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(tst_BenchReport)
#include "tst_benchreport.moc"
