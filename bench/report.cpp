// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>

namespace {

// Turns the medians of the benchmark's runs into rows of figures, then prints those rows as a
// Markdown table and counts the missed targets. figureTable looks values up with medianOf and
// derives ratios and percentages from them; printReport formats each row and checks it with
// Target::metBy. A missing median travels as NaN: it passes through the arithmetic, fails every
// bound and is finally printed as "not measured". The order in which figureTable appends rows is
// the order in which they are printed.
__attribute__((format(printf, 1, 2))) std::string format(const char *pattern, ...)
{
    // vsnprintf cuts longer text to 255 characters and a terminating NUL. The limit holds for each
    // call, not for strings joined from several calls.
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

std::string withUnit(const std::string &number, const std::string &unit)
{
    // A figure without a unit gets no trailing space.
    return unit.empty() ? number : number + ' ' + unit;
}

// NaN is tested first, since printf would show it as a bare nan. From 1000 up the value is printed
// whole, because %.3g would turn 1234 into 1.23e+03; below that three significant digits are kept,
// so 12.345 MiB becomes "12.3 MiB".
std::string measured(const Figure &figure)
{
    if (std::isnan(figure.value))
        return "not measured";
    const double v = figure.value;
    return withUnit(std::abs(v) >= 1000 ? format("%.0f", v) : format("%.3g", v), figure.unit);
}

// Gives an empty string for a figure with no target, which leaves its table cell blank;
// atMost(1.25) with unit "x" gives "<= 1.25 x".
std::string targetText(const Target &target, const std::string &unit)
{
    switch (target.kind) {
    case Target::AtLeast:
        return withUnit(format(">= %g", target.bound), unit);
    case Target::AtMost:
        return withUnit(format("<= %g", target.bound), unit);
    case Target::None:
        break;
    }
    return {};
}

}  // namespace

double medianOf(const Medians &medians, const std::string &key)
{
    // Looked up with find: operator[] cannot be used on a const map, and on a mutable one it would
    // insert a 0, which meets every atMost target used here.
    const auto it = medians.find(key);
    return it == medians.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
}

// Bounds are inclusive: 16 meets atMost(16). NaN needs no test of its own, because both
// comparisons are false for it; written as !(value > bound), they would let an unmeasured figure
// pass. With kind None the result is true even for NaN, so such a figure is never counted as
// missed.
bool Target::metBy(double value) const
{
    switch (kind) {
    case AtLeast:
        return value >= bound;
    case AtMost:
        return value <= bound;
    case None:
        break;
    }
    return true;
}

std::vector<Figure> figureTable(const Medians &m)
{
    const auto get = [&m](const char *key) { return medianOf(m, key); };
    const double window = get("ingest-window.mib_per_s");
    const double discard = get("ingest-discard.mib_per_s");
    const double plain = get("ingest-plain.mib_per_s");
    const double memmem = get("search.memmem_mib_per_s");
    // An empty {} in the target place is a Target of kind None. A ratio is NaN when either of its
    // medians is missing, so it misses its target too. With window at 300 and discard at 1000 the
    // second row holds 30 %, which meets atLeast(25).
    std::vector<Figure> table = {
        {"1. ingest, the real window",
         window,
         "MiB/s",
         {},
         format("discarding reader %.0f MiB/s; QPlainTextEdit %.1f MiB/s", discard, plain)},
        {"   window / discarding reader", window / discard * 100, "%", atLeast(25), ""},
        {"   window / QPlainTextEdit", window / plain, "x", atLeast(10), ""},
        {"2. peak RSS growth per byte logged", get("ingest-window.rss_per_byte"), "B/B",
         atMost(1.5), format("QPlainTextEdit %.2f B/B", get("ingest-plain.rss_per_byte"))},
        {"   idle RSS after start-up (Xvfb)", get("startup.idle_rss_mib"), "MiB", atMost(40), ""},
        {"3. longest 10 ms timer gap during the flood", get("ingest-window.longest_gap_ms"), "ms",
         atMost(16),
         format("discarding %.1f ms; QPlainTextEdit %.1f ms", get("ingest-discard.longest_gap_ms"),
                get("ingest-plain.longest_gap_ms"))},
    };
    for (const auto &[key, label] :
         {std::pair {"e70", "70-byte"}, std::pair {"e1", "1-byte"}, std::pair {"e10mb", "10 MB"}}) {
        // Builds the start of the key, to which the suffixes are added: "append-scale.e70" leads
        // to "append-scale.e70_ratio". The ratio is looked up as a median of its own, so it need
        // not equal the quotient of the two times beside it.
        const std::string prefix = std::string("append-scale.") + key;
        table.push_back({std::string("4. append at 10^7 / at 10^3, ") + label + " entry",
                         medianOf(m, prefix + "_ratio"), "x", atMost(1.25),
                         format("%.4g ns at 10^3, %.4g ns at 10^7", medianOf(m, prefix + "_ns_1e3"),
                                medianOf(m, prefix + "_ns_1e7"))});
    }
    // Medians used only in a baseline text are not checked: a missing one shows there as nan and
    // misses nothing. The accessible-append times are in nanoseconds and are divided by 1000 for
    // the text: 3000 on and 2000 off give 1.5 x, "3 us on, 2 us off".
    const std::vector<Figure> rest = {
        {"5. server send -> in log, p50", get("latency.log_p50_ms"), "ms", atMost(1), ""},
        {"   server send -> in log, p99", get("latency.log_p99_ms"), "ms", atMost(5), ""},
        {"   Enter -> bytes at server, p50", get("latency.send_p50_ms"), "ms", atMost(1), ""},
        {"   Enter -> bytes at server, p99", get("latency.send_p99_ms"), "ms", atMost(5), ""},
        {"6. exec -> first frame (Xvfb)", get("startup.first_frame_ms"), "ms", atMost(100),
         "xterm ~115 ms, PuTTY ~140 ms (measured here once)"},
        {"7. idle CPU, connected, over 10 s", get("startup.idle_cpu_ms"), "ms", atMost(20), ""},
        {"8. append, screen reader listening / a11y off",
         get("accessible-append.on_ns") / get("accessible-append.off_ns"), "x", atMost(2),
         format("%.3g us on, %.3g us off; %.0f events heard a run",
                get("accessible-append.on_ns") / 1000, get("accessible-append.off_ns") / 1000,
                get("accessible-append.listener_events_per_run"))},
        {"9. find in 1 GiB from the end, case as is", get("search.case_mib_per_s"), "MiB/s",
         atLeast(1024),
         format("memmem %.0f MiB/s; first search (pages mapped in) %.0f MiB/s", memmem,
                get("search.cold_mib_per_s"))},
        {"   find in 1 GiB, by case folding", get("search.fold_mib_per_s"), "MiB/s", atLeast(300),
         ""},
        {"   case as is / memmem", get("search.case_mib_per_s") / memmem, "x", {}, ""},
        {"   longest 10 ms timer gap, searching", get("search.case_gap_ms"), "ms", atMost(16),
         format("by case folding %.1f ms; first search %.1f ms", get("search.fold_gap_ms"),
                get("search.cold_gap_ms"))},
        {"10. save a 4 GiB log, to the disk",
         get("save.save_mib_per_s"),
         "MiB/s",
         {},
         format("cp and sync %.0f MiB/s; cp alone (to memory) %.0f MiB/s",
                get("save.cp_sync_mib_per_s"), get("save.cp_mib_per_s"))},
        {"    save / cp and sync", get("save.save_mib_per_s") / get("save.cp_sync_mib_per_s") * 100,
         "%", atLeast(80), ""},
        {"    longest 10 ms timer gap, saving", get("save.save_gap_ms"), "ms", atMost(16),
         format("the loop idle as long: %.1f ms", get("save.idle_gap_ms"))},
    };
    table.insert(table.end(), rest.begin(), rest.end());

    // The input box full of each kind of text: the worst kind, the others beside it; the same
    // edits in an empty box.
    const char *const kinds[] = {"letters", "words", "ideographs", "marks", "lines"};
    double worstGap = 0;
    double worstEdit = 0;
    std::string gaps;
    std::string edits;
    for (const char *kind : kinds) {
        const double gap = get((std::string("box-edit.") + kind + "_paste_gap_ms").c_str());
        const double edit = get((std::string("box-edit.") + kind + "_edit_ms").c_str());
        // NaN, not measured, stays the worst.
        worstGap = std::isnan(gap) || std::isnan(worstGap) ? NAN : std::max(worstGap, gap);
        // std::max(worst, NaN) would return worst, as its comparison with NaN is false, and so
        // hide a kind that was not measured. With the test, 20, NaN, 35 ends as NaN and not as 35.
        worstEdit = std::isnan(edit) || std::isnan(worstEdit) ? NAN : std::max(worstEdit, edit);
        // The separator is empty for the first kind only, which gives "letters 12, words 15".
        gaps += format("%s%s %.0f", gaps.empty() ? "" : ", ", kind, gap);
        edits += format("%s%s %.1f", edits.empty() ? "" : ", ", kind, edit);
    }
    table.push_back({"11. paste filling the input box, longest gap", worstGap, "ms", atMost(250),
                     gaps + " ms"});
    table.push_back(
        {"    slowest edit of the full box, shown", worstEdit, "ms", atMost(33), edits});
    table.push_back(
        {"    the same edits, an empty box", get("box-edit.empty_edit_ms"), "ms", {}, ""});
    // A paste from another program, sent at once as it arrives.
    const std::vector<Figure> paste = {
        {"12. paste 100 MiB, sent at once: to the last byte",
         get("paste.mb100_ms"),
         "ms",
         {},
         format("Qt's clipboard reading it alone %.0f ms, the loop held",
                get("paste.mb100_qt_ms"))},
        {"    longest 10 ms timer gap, pasting 100 MiB", get("paste.mb100_gap_ms"), "ms",
         atMost(25), ""},
        {"    peak anonymous memory, pasting 100 MiB", get("paste.mb100_anon_mib"), "MiB",
         atMost(64),
         format("VmHWM %.1f MiB; Qt's clipboard's reading alone %.0f MiB",
                get("paste.mb100_hwm_mib"), get("paste.mb100_qt_hwm_mib"))},
        {"    paste 1 GiB, sent at once: to the last byte", get("paste.gib1_ms"), "ms", {}, ""},
        {"    longest 10 ms timer gap, pasting 1 GiB", get("paste.gib1_gap_ms"), "ms", atMost(25),
         ""},
        {"    peak anonymous memory, pasting 1 GiB", get("paste.gib1_anon_mib"), "MiB", atMost(64),
         format("VmHWM %.1f MiB", get("paste.gib1_hwm_mib"))},
    };
    table.insert(table.end(), paste.begin(), paste.end());
    // A screen reader's questions of the log about one character, its line, word or
    // attributes: their cost on a 1 GiB log against the same on a 1 KiB log.
    const std::pair<const char *, const char *> queries[] = {
        {"rect_shown", "13. box of a character on screen, 1 GiB / 1 KiB"},
        {"rect_far", "    box of a character far above, 1 GiB / 1 KiB"},
        {"rect_flood", "    box of the newest, entries arriving, 1 GiB / 1 KiB"},
        {"point", "    character at a point, 1 GiB / 1 KiB"},
        {"line_shown", "    line at an offset on screen, 1 GiB / 1 KiB"},
        {"line_far", "    line at an offset far above, 1 GiB / 1 KiB"},
        {"word_far", "    word at an offset far above, 1 GiB / 1 KiB"},
        {"attributes_far", "    attributes at an offset far above, 1 GiB / 1 KiB"},
        {"count", "    character count, 1 GiB / 1 KiB"},
        {"rect_first", "    first box asked after the log filled, 1 GiB / 1 KiB"},
    };
    // From 1 KiB to 1 GiB the log grows 1048576 times, so a bound of 10 x fails any query whose
    // cost grows in proportion to the log. The times at the sizes between are shown but not
    // checked.
    for (const auto &[key, label] : queries) {
        const std::string prefix = std::string("text-queries.") + key;
        table.push_back({label, medianOf(m, prefix + "_ratio_1g"), "x", atMost(10),
                         format("%.3g us at 1 KiB, %.3g at 1 MiB, %.3g at 100 MiB, %.3g at 1 GiB",
                                medianOf(m, prefix + "_us_1k"), medianOf(m, prefix + "_us_1m"),
                                medianOf(m, prefix + "_us_100m"), medianOf(m, prefix + "_us_1g"))});
    }
    return table;
}

// Works in two passes, because the column widths are known only once every cell is built. The
// misses are therefore written to err before the table's first line goes to out.
int printReport(const std::vector<Figure> &table, std::FILE *out, std::FILE *err)
{
    struct Row {
        std::string cells[4];
    };
    // The headings are row 0, so that they count towards the column widths like any other row.
    std::vector<Row> rows = {{{"figure (median of runs)", "measured", "target", "baseline"}}};
    int missed = 0;
    for (const Figure &figure : table) {
        std::string target = targetText(figure.target, figure.unit);
        if (!figure.target.metBy(figure.value)) {
            ++missed;
            // Only the table's cell gets this suffix; the line for err builds the target text
            // afresh, without it.
            target += ": missed";
            // Skips the spaces that indent sub-figures in the table. For an empty or all-blank
            // label find_first_not_of returns npos, which min brings down to the label's size, so
            // the pointer below lands on the terminating NUL.
            const size_t start = std::min(figure.label.find_first_not_of(' '), figure.label.size());
            std::fprintf(err, "missed: %s: %s, target %s\n", figure.label.c_str() + start,
                         measured(figure).c_str(), targetText(figure.target, figure.unit).c_str());
        }
        rows.push_back({{figure.label, measured(figure), target, figure.baseline}});
    }
    // Widths are in bytes, as is printf's padding, so a label with multi-byte characters would be
    // padded short.
    size_t width[4] = {};
    for (const Row &row : rows) {
        for (int c = 0; c < 4; ++c)
            width[c] = std::max(width[c], row.cells[c].size());
    }
    const auto print = [&](const Row &row) {
        std::fprintf(out, "| %-*s | %*s | %-*s | %-*s |\n", int(width[0]), row.cells[0].c_str(),
                     int(width[1]), row.cells[1].c_str(), int(width[2]), row.cells[2].c_str(),
                     int(width[3]), row.cells[3].c_str());
    };
    // The rule line must follow the headings directly for Markdown to see a table. Its dashes also
    // cover the space print puts on each side of a cell: a width of 8 gives 10 dashes, or 9 and
    // the colon in the measured column.
    print(rows[0]);
    // The measured column is aligned right.
    std::fprintf(out, "|%s|%s:|%s|%s|\n", std::string(width[0] + 2, '-').c_str(),
                 std::string(width[1] + 1, '-').c_str(), std::string(width[2] + 2, '-').c_str(),
                 std::string(width[3] + 2, '-').c_str());
    for (size_t r = 1; r < rows.size(); ++r)
        print(rows[r]);
    return missed;
}
