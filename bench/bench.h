// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <chrono>

// What the benchmark's two files share.

using Clock = std::chrono::steady_clock;

// Prints one figure of a measurement as a "key=value" line, which the driver collects.
void result(const char *key, double value);

// Start-up, idle memory and idle CPU of `program` on a private Xvfb, `runs` times
// (startup.cpp).
int runStartup(const QString &program, int runs);

// Appending to the log with accessibility on and a client listening on a private accessibility
// bus, against accessibility off (accessibility.cpp): the driver, `runs` times each, and one run.
int runAccessibleAppendDriver(int runs);
int runAccessibleAppend();

// Finding in a 1 GiB log through the find dialog (search.cpp).
int runSearch();
