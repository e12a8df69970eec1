#include <cstdio>
#include <cstdlib>

#include "change_log.h"
#include "close_on_signal.h"
#include "command_line.h"
#include "form1.h"
#include "messages.h"
#include "monotonic_now.h"
#include "port_choice.h"
#include "port_listing.h"
#include "wiring_on_port.h"

int main(int argc, char* argv[]) {
    const CommandLine command = readCommandLine(argc, argv);
    switch (command.action) {
        case CommandLine::Refuse:
            tellUser(command.text.toLocal8Bit().toStdString());
            return kBadCommandLine;
        case CommandLine::Help:
        case CommandLine::Version:
            std::fputs(qPrintable(command.text), stdout);
            return 0;
        case CommandLine::List:
            std::fputs(qPrintable(portListText(presentPorts())), stdout);
            return 0;
        case CommandLine::CheckWiring:
            choosePortAtStart(command.device);
            return RunWiringCheckCommand(PortSettingsText(), stdout);
        case CommandLine::Run:
            break;
    }
    // The log is opened before the port, so a file that cannot be written
    // stops the program before any line is touched.
    if (!command.logFile.isEmpty()) {
        std::string whyNot;
        auto log = linetester::ChangeLog::open(command.logFile.toStdString(),
                                               linetester::monotonicNowNs(), &whyNot);
        if (!log) {
            tellUser(whyNot);
            return kBadCommandLine;
        }
        UseChangeLog(std::move(log));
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
