// SPDX-License-Identifier: MIT
#include "app/commandline.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace app {

namespace {

constexpr char kSynopsis[] = "chatclient [-h | --help] [-v | --version] [Qt options]";

constexpr char kHelp[]
    = "A chat client with one window: it connects to a chat server on TCP port 4500\n"
      "of an IPv4 address, sends what you type as plain text and shows what the\n"
      "server sends.\n"
      "\n"
      "  -h, --help     show this text and exit\n"
      "  -v, --version  show the version and exit\n"
      "\n"
      "Qt's own options go to Qt, among them:\n"
      "  -platform NAME        the window system: xcb, wayland, offscreen, ...\n"
      "  -display DISPLAY      the X display to open (xcb)\n"
      "  -qwindowgeometry WxH+X+Y, -geometry WxH+X+Y (xcb)\n"
      "                        the window's size and place\n"
      "  -style NAME, -style=NAME, -stylesheet FILE, -reverse\n"
      "Each may also be written with two dashes. The manual page chatclient(1) tells more.\n";

constexpr char kVersion[] = "chatclient " CHATCLIENT_VERSION "\n";

// The options that Qt 6 takes out of the command line on Linux: QCoreApplication's,
// QGuiApplication's, QApplication's and those of the xcb platform plugin, each also written with
// two dashes. What Qt does not take after all is caught by rejectLeftOver().
struct QtOption {
    std::string_view name;
    bool takesValue;
};
constexpr std::array kQtOptions = {
    QtOption {"platform", true},        QtOption {"platformpluginpath", true},
    QtOption {"platformtheme", true},   QtOption {"plugin", true},
    QtOption {"qwindowgeometry", true}, QtOption {"qwindowicon", true},
    QtOption {"qwindowtitle", true},    QtOption {"geometry", true},
    QtOption {"title", true},           QtOption {"icon", true},
    QtOption {"session", true},         QtOption {"style", true},
    QtOption {"stylesheet", true},      QtOption {"qmljsdebugger", true},
    QtOption {"display", true},         QtOption {"name", true},
    QtOption {"visual", true},          QtOption {"reverse", false},
    QtOption {"testability", false},    QtOption {"widgetcount", false},
    QtOption {"nograb", false},         QtOption {"dograb", false},
};
// The options Qt also takes as -NAME=VALUE.
constexpr std::array<std::string_view, 3> kQtJoinedOptions
    = {"style", "stylesheet", "qmljsdebugger"};

int print(const char *text)
{
    std::fputs(text, stdout);
    // A full disk or a closed pipe is a failure worth the exit code.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int usageError(const char *what, std::string_view argument)
{
    std::fprintf(stderr, "chatclient: %s '%.*s'; usage: %s\n", what, int(argument.size()),
                 argument.data(), kSynopsis);
    return 2;
}

// Tells an argument that is no option of the program's or Qt's.
int rejected(std::string_view argument)
{
    return usageError(argument.size() > 1 && argument.front() == '-' ? "unknown option"
                                                                     : "unexpected argument",
                      argument);
}

}  // namespace

std::optional<int> answerCommandLine(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::printf("Usage: %s\n", kSynopsis);
            return print(kHelp);
        }
        if (argument == "-v" || argument == "--version")
            return print(kVersion);
        // Qt reads -NAME and --NAME alike.
        std::string_view name = argument;
        if (name.starts_with("--"))
            name.remove_prefix(2);
        else if (name.starts_with('-'))
            name.remove_prefix(1);
        else
            return rejected(argument);
        bool known = false;
        for (const QtOption &option : kQtOptions) {
            if (name != option.name)
                continue;
            known = true;
            if (option.takesValue && ++i == argc)
                return usageError("missing value after", argument);
        }
        for (const std::string_view joined : kQtJoinedOptions)
            known = known
                || (name.starts_with(joined) && name.substr(joined.size()).starts_with('='));
        if (!known)
            return rejected(argument);
    }
    return std::nullopt;
}

std::optional<int> rejectLeftOver(int argc, char **argv)
{
    if (argc > 1)
        return rejected(argv[1]);
    return std::nullopt;
}

// --- NoDisplayExit ---

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

QtMessageHandler g_previous = nullptr;
std::vector<HeldMessage> *g_held = nullptr;

// Gives the held messages to the handler there was before, and makes it the handler again.
void replayHeld()
{
    qInstallMessageHandler(g_previous);
    for (const HeldMessage &m : *g_held) {
        const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(),
                                         m.category.constData());
        qt_message_output(m.type, context, m.text);
    }
    g_held->clear();
}

void holdUntilDisplay(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg) {
        g_held->push_back(
            {type, context.file, context.line, context.function, context.category, text});
        return;
    }
    if (!text.contains(u"no Qt platform plugin could be initialized")) {
        // Another failure than the window system's: told and ended as Qt ends it.
        replayHeld();
        qt_message_output(type, context, text);
        return;
    }
    // Qt gives up on its window system: the platform's own word on why comes first (the xcb
    // plugin's "could not connect to display :1", Wayland's "Failed to create wl_display"), the
    // plugin loader's after it, then this fatal message, which offers reinstalling.
    QString why = text.section(u'\n', 0, 0);
    for (const HeldMessage &message : *g_held) {
        if (message.type != QtDebugMsg && message.type != QtInfoMsg) {
            why = message.text.trimmed();
            break;
        }
    }
    if (why.endsWith(u"display") && qEnvironmentVariableIsEmpty("DISPLAY"))
        why += u" (DISPLAY is not set)";
    std::fprintf(stderr, "chatclient: cannot connect to the display: %s\n", qPrintable(why));
    std::fflush(stderr);
    // The application object is half made: nothing of it may run on the way out.
    std::_Exit(1);
}

}  // namespace

NoDisplayExit::NoDisplayExit()
{
    g_held = new std::vector<HeldMessage>;
    g_previous = qInstallMessageHandler(holdUntilDisplay);
}

NoDisplayExit::~NoDisplayExit()
{
    replayHeld();
    delete g_held;
    g_held = nullptr;
}

}  // namespace app
