// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <chrono>

// What the driver and the measurements share. Each measurement runs in a process of its own and
// prints its figures with result(); the driver (driver.cpp) collects them.

using Clock = std::chrono::steady_clock;

// The loopback address the benchmark's servers listen on.
inline constexpr char kHost[] = "127.0.0.170";

inline double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Prints one figure of a measurement as a "key=value" line, which the driver collects.
void result(const char *key, double value);

// Ingest of a 64 MiB flood (ingest.cpp): into the real window, into a discarding reader on the
// same socket code, into a QPlainTextEdit.
int runIngestWindow();
int runIngestDiscard();
int runIngestPlain();

// The cost of an append at 10^3 and at 10^7 lines (append.cpp).
int runAppendScale();

// Server to log and Enter to server in the real window (latency.cpp).
int runLatency();

// Start-up, idle memory and idle CPU of `program` on a private Xvfb, `runs` times
// (startup.cpp).
int runStartup(const QString &program, int runs);

// A paste of `mib` MiB from xclip into the real window, sent at once, or read by Qt's own
// clipboard for the baseline (paste.cpp); the driver runs each on a private Xvfb, `runs` times.
int runPaste(qint64 mib, bool qtClipboard);
int runPasteDriver(int runs);

// Appending to the log with accessibility on and a client listening on a private accessibility
// bus, against accessibility off (accessibility.cpp): the driver, `runs` times each, and one run.
int runAccessibleAppendDriver(int runs);
int runAccessibleAppend();
// The log's accessible answers about one character or its line, word or attributes, on logs of
// 1 MiB, 100 MiB and 1 GiB against a log of 1 KiB (accessibility.cpp).
int runTextQueries();

// Finding in a 1 GiB log through the find dialog (search.cpp).
int runSearch();

// Saving a 4 GiB log through the log's save, against cp (save.cpp).
int runSave();

// Pasting a box-full of each kind of text into the input box, and editing the full box
// (boxedit.cpp).
int runBoxEdit();
