#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "change_log.h"
#include "close_on_signal.h"
#include "command_line.h"
#include "form1.h"
#include "messages.h"
#include "monotonic_now.h"
#include "port_choice.h"
#include "port_listing.h"
#include "wiring_on_port.h"

namespace {

// What the command line asks for other than the window: done here, with the
// exit status. Nothing for the window.
std::optional<int> runWithoutWindow(const CommandLine& command) {
    switch (command.action) {
        case CommandLine::Refuse:
            tellUser(command.text.toStdString());  // made printable by readCommandLine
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
    return std::nullopt;
}

// The change log of --log FILE. False, said on standard error, when the file
// cannot be written.
bool openChangeLog(const QByteArray& file, std::unique_ptr<linetester::ChangeLog>& log) {
    std::string whyNot;
    log = linetester::ChangeLog::open(file.toStdString(), linetester::monotonicNowNs(), &whyNot);
    if (!log) tellUser(whyNot);
    return log != nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything: a signal at any moment from here on ends the program
    // through the close sequence of the phase it is in.
    catchStopSignals();
    const CommandLine command = readCommandLine(argc, argv);
    if (const std::optional<int> status = runWithoutWindow(command)) return *status;
    // The log is opened before the port, so a file that cannot be written
    // stops the program before any line is touched.
    std::unique_ptr<linetester::ChangeLog> log;
    if (!command.logFile.isEmpty() && !openChangeLog(command.logFile, log)) return kBadCommandLine;
    choosePortAtStart(command.device);
    // Stopped before any port was opened: nothing to switch off.
    if (stopSignal()) return 0;

    // Qt takes its own options (-platform, -display, -style) from argv.
    TApplication application(argc, argv);
    application.Initialize();
    // The window writes the log from its start, the start sequence included.
    application.CreateForm(Form1, std::move(log));
    // Registered once the port library holds the port, so at exit it runs
    // before the library tears its port down.
    std::atexit(LeaveOutputsOffAtExit);
    closeWindowsOnSignals(Form1);
    application.Run();
    return 0;
}
