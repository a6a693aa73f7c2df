// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

namespace app {

// Answers --help and --version, as every program on the system does: prints the text on
// standard output and returns the exit code, before anything needs a display. Returns nothing
// for any other command line, which then goes to Qt as it is.
std::optional<int> answerCommandLine(int argc, char **argv);

}  // namespace app
