// SPDX-License-Identifier: MIT
#include "app/commandline.h"

#include <cstdio>
#include <cstring>

namespace app {

namespace {

constexpr char kHelp[]
    = "Usage: chatclient [Qt options]\n"
      "A chat client with one window: it connects to a chat server on TCP port 4500\n"
      "of an IPv4 address, sends what you type as plain text and shows what the\n"
      "server sends.\n"
      "\n"
      "  --help     show this text and exit\n"
      "  --version  show the version and exit\n"
      "\n"
      "Any other argument goes to Qt, for example -platform wayland.\n"
      "The manual page chatclient(1) tells more.\n";

constexpr char kVersion[] = "chatclient " CHATCLIENT_VERSION "\n";

int print(const char *text)
{
    std::fputs(text, stdout);
    // A full disk or a closed pipe is a failure worth the exit code.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

std::optional<int> answerCommandLine(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0)
            return print(kHelp);
        if (std::strcmp(argv[i], "--version") == 0)
            return print(kVersion);
    }
    return std::nullopt;
}

}  // namespace app
