// SPDX-License-Identifier: MIT
#include "app/commandline.h"
#include "platform/application.h"
#include "window/client1.h"

#include <optional>

// Answers the command line before a display is needed, builds the application under a guard for
// display failures, rejects leftover arguments, then creates the form and runs it.
int main(int argc, char *argv[])
{
    if (const auto code = app::answerCommandLine(argc, argv))
        return *code;
    std::optional<app::NoDisplayExit> noDisplay(std::in_place);
    platform::TApplication Application(argc, argv);
    noDisplay.reset();
    if (const auto code = app::rejectLeftOver(argc, argv))
        return *code;
    Application.Initialize();
    Application.CreateForm(Form1);
    return Application.Run();
}
