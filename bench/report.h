// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The benchmark's report: one table of figures, each with its label and its target, printed
// and checked.

// The median of each figure the measurements printed, keyed "measurement.key"
// ("ingest-window.mib_per_s").
using Medians = std::map<std::string, double>;

// The median of `key`, or NaN when no run printed it: the figure was not measured, and so any
// target it has is missed.
double medianOf(const Medians &medians, const std::string &key);

// What a figure must reach. A figure with no target is shown for comparison only.
struct Target {
    enum Kind { None, AtLeast, AtMost };
    Kind kind = None;
    double bound = 0;

    // Whether `value` reaches the target. NaN, a figure not measured, reaches none.
    bool metBy(double value) const;
};

inline Target atLeast(double bound)
{
    return {Target::AtLeast, bound};
}

inline Target atMost(double bound)
{
    return {Target::AtMost, bound};
}

struct Figure {
    std::string label;  // "3. longest 10 ms timer gap during the flood"
    double value;
    std::string unit;  // "ms"
    Target target;
    std::string baseline;  // what it compares with, for the reader; never checked
};

// Every figure the benchmark reports, from the medians of its runs.
std::vector<Figure> figureTable(const Medians &medians);

// Prints `table` to `out` as a Markdown table, and names each figure that missed its target on
// `err`. Returns the number of figures that missed.
int printReport(const std::vector<Figure> &table, std::FILE *out, std::FILE *err);
