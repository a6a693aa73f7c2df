// SPDX-License-Identifier: MIT
#include "app/commandline.h"
#include "platform/application.h"
#include "window/client1.h"

int main(int argc, char *argv[])
{
    if (const auto code = app::answerCommandLine(argc, argv))
        return *code;
    platform::TApplication Application(argc, argv);
    Application.Initialize();
    Application.CreateForm(Form1);
    return Application.Run();
}
