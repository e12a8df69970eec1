#include "form1.h"

int main(int /*argc*/, char* argv[]) {
    // The program takes no arguments; Qt sees only the program's name.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};

    TApplication application(qtArgc, qtArgv);
    application.Initialize();
    application.CreateForm(Form1);
    application.Run();
    return 0;
}
