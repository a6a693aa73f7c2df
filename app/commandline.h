// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

namespace app {

// Answers the command line before anything needs a display, as every program on the system does:
// -h or --help and -v or --version print their text on standard output and return 0; an
// argument that is neither the program's nor one of Qt's own options (-platform NAME, -display
// DISPLAY, -style=NAME, ...) is told on standard error in one line, with the usage, and returns
// 2. Returns nothing for a command line the program runs with, which then goes to Qt as it is.
std::optional<int> answerCommandLine(int argc, char **argv);

// After the application object has taken Qt's options out of argc and argv, what is left beyond
// the program's name was not Qt's to take (an option of another platform's plugin, -geometry
// away from X): told as answerCommandLine() tells it, returning 2. Nothing when nothing is left.
std::optional<int> rejectLeftOver(int argc, char **argv);

// While one is alive, a window system that cannot be reached ends the program with one line on
// standard error ("chatclient: cannot connect to the display ...") and exit status 1, where Qt
// would print its plugin diagnostics and abort. Qt's other messages meanwhile are held and given
// to the message handler before it once the application object has its display (or before any
// other fatal message, which ends the program as Qt ends it).
class NoDisplayExit {
public:
    NoDisplayExit();
    ~NoDisplayExit();
    NoDisplayExit(const NoDisplayExit &) = delete;
    NoDisplayExit &operator=(const NoDisplayExit &) = delete;
};

}  // namespace app
