// SPDX-License-Identifier: MIT
// Append cost at scale: the cost of one append to a shown log with 10^3 lines and with 10^7, for
// a 70-byte entry, a 1-byte entry and a 10 MB entry.

#include "bench.h"

#include "support/shownlog.h"
#include "support/streams.h"

#include <QApplication>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Nanoseconds per append of `entry`, the median of batches of `batch` appends.
double appendCost(platform::TLogMemo &log, const QByteArray &entry, int batch, int batches)
{
    std::vector<double> costs;
    for (int b = 0; b < batches; ++b) {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            log.appendLine(QByteArrayView(entry));
        costs.push_back(ms(Clock::now() - t0) * 1e6 / batch);
        QApplication::processEvents();  // lets a frame be drawn, outside the timing
    }
    std::sort(costs.begin(), costs.end());
    return costs[costs.size() / 2];
}

}  // namespace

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
        ShownLog log(449, 209);
        const auto fill = [&log](qint64 count, const QByteArray &entry) {
            const QByteArray filler = entry.size() > 1000 ? QByteArray("x") : entry;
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
        result((std::string(c.name) + "_ratio").c_str(), large / small);
    }
    return 0;
}
