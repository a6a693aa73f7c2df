// SPDX-License-Identifier: MIT
#pragma once

#include <QLocale>

namespace platform {

// The user's locale, whose formats the program shows. It has a file of its own
// (userlocale.cpp), so that a build that must show another locale whatever the system's links
// its own definition in place of it.
QLocale userLocale();

}  // namespace platform
