#include "application.h"
#include "client1.h"

int main(int argc, char *argv[])
{
    platform::TApplication Application(argc, argv);
    Application.Initialize();
    Application.CreateForm(Form1);
    return Application.Run();
}
