// SPDX-License-Identifier: MIT
#pragma once

#include <QLocale>

#include <optional>

// A test that links this (the test_userlocale object library) gets its own definition of the
// platform's user locale, which it sets here: `locale` in place of the system's, nullopt for
// the system's again. The program reads it at the next build of its long time format, as after
// a change of the system's locale.
void setTestLocale(std::optional<QLocale> locale);
