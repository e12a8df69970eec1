#include <cstdio>
#include <cstdlib>

#include "close_on_signal.h"
#include "command_line.h"
#include "form1.h"
#include "port_choice.h"
#include "port_listing.h"

int main(int argc, char* argv[]) {
    const CommandLine command = readCommandLine(argc, argv);
    switch (command.action) {
        case CommandLine::Refuse:
            std::fprintf(stderr, "linetester: %s\n", qPrintable(command.text));
            return kBadCommandLine;
        case CommandLine::Help:
        case CommandLine::Version:
            std::fputs(qPrintable(command.text), stdout);
            return 0;
        case CommandLine::List:
            std::fputs(qPrintable(portListText(presentPorts())), stdout);
            return 0;
        case CommandLine::Run:
            break;
    }
    choosePortAtStart(command.device);

    // Qt takes its own options (-platform, -display, -style) from argv.
    TApplication application(argc, argv);
    application.Initialize();
    application.CreateForm(Form1);
    // Registered once the port library holds the port, so at exit it runs
    // before the library tears its port down.
    std::atexit(LeaveOutputsOffAtExit);
    closeWindowsOnSignals(Form1);
    application.Run();
    return 0;
}
