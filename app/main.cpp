// SPDX-License-Identifier: MIT
#include "platform/application.h"
#include "window/client1.h"

int main(int argc, char *argv[])
{
    platform::TApplication Application(argc, argv);
    Application.Initialize();
    Application.CreateForm(Form1);
    return Application.Run();
}
