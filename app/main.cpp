#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "change_log.h"
#include "close_on_signal.h"
#include "command_line.h"
#include "display_check.h"
#include "form1.h"
#include "measure_pulses.h"
#include "messages.h"
#include "platform_settings.h"
#include "port_choice.h"
#include "port_listing.h"
#include "program_clock.h"
#include "run_sequence.h"
#include "user_language.h"
#include "vcd_writer.h"
#include "wiring_on_port.h"

namespace {

// The files a run writes from its start: the change log of --log FILE and the
// VCD file of --vcd FILE.
struct RunFiles {
    std::unique_ptr<linetester::ChangeLog> log;
    std::unique_ptr<linetester::VcdFile> vcd;
};

bool openRunFiles(const CommandLine& command, RunFiles& files);

// What the command line asks for other than the window, with the exit
// status.
int runWithoutWindow(const CommandLine& command) {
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
        case CommandLine::CheckWiring: {
            RunFiles files;
            if (!openRunFiles(command, files)) return kBadCommandLine;
            choosePortAtStart(command.device);
            return RunWiringCheckCommand(PortSettingsText(), stdout, std::move(files.log),
                                         std::move(files.vcd));
        }
        case CommandLine::Measure: {
            RunFiles files;
            if (!openRunFiles(command, files)) return kBadCommandLine;
            choosePortAtStart(command.device);
            return RunPulseMeasureCommand(PortSettingsText(), command.pulses, stdout,
                                          std::move(files.log), std::move(files.vcd));
        }
        case CommandLine::RunSequence: {
            RunFiles files;
            if (!openRunFiles(command, files)) return kBadCommandLine;
            choosePortAtStart(command.device);
            return RunSequenceCommand(PortSettingsText(), command.sequence, command.json, stdout,
                                      std::move(files.log), std::move(files.vcd));
        }
        case CommandLine::Run:
            break;
    }
    return 0;
}

// Said in the user's language, hence with an application object, but one
// that needs no display.
int refuseWithoutDisplay(int argc, char** argv) {
    const QCoreApplication application(argc, argv);
    useUserLanguage();
    tellUser(QCoreApplication::translate(
                 "main",
                 "no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
                 "--list, --check-wiring, --run, --help and --version work without one")
                 .toLocal8Bit()
                 .toStdString());
    return kBadCommandLine;
}

// The files the command line names. False, said on standard error, when one
// cannot be written. Needs an application object for the user's language.
bool openRunFiles(const CommandLine& command, RunFiles& files) {
    std::string whyNot;
    if (!command.logFile.isEmpty())
        files.log = linetester::ChangeLog::open(command.logFile.toStdString(),
                                                timing::monotonicNs(), &whyNot);
    if (whyNot.empty() && !command.vcdFile.isEmpty())
        files.vcd = linetester::VcdFile::open(command.vcdFile.toStdString(), &whyNot);
    if (!whyNot.empty()) tellUser(whyNot);
    return whyNot.empty();
}

// The window's files are opened before the window's application object,
// which connects to the display, under one that only gives the message the
// user's language.
bool openRunFilesBeforeWindow(int argc, char** argv, const CommandLine& command, RunFiles& files) {
    const QCoreApplication application(argc, argv);
    useUserLanguage();
    return openRunFiles(command, files);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything: a signal at any moment from here on ends the program
    // through the close sequence of the phase it is in.
    catchStopSignals();
    // Read once before any application object exists, to know whether a
    // window is wanted at all; read again once the user's language is loaded
    // when there is something to say.
    if (readCommandLine(argc, argv).action != CommandLine::Run) {
        const QCoreApplication application(argc, argv);
        useUserLanguage();
        return runWithoutWindow(readCommandLine(argc, argv));
    }
    // Before Qt's windowing platform, which aborts without a display, and
    // before the log or the port is touched.
    if (!windowHasDisplay(argc, argv)) return refuseWithoutDisplay(argc, argv);
    const CommandLine command = readCommandLine(argc, argv);
    // The files are opened before the port, so one that cannot be written
    // stops the program before any line is touched.
    RunFiles files;
    if ((!command.logFile.isEmpty() || !command.vcdFile.isEmpty()) &&
        !openRunFilesBeforeWindow(argc, argv, command, files))
        return kBadCommandLine;
    choosePortAtStart(command.device);
    // Stopped before any port was opened: nothing to switch off.
    if (stopSignal()) return 0;

    // Qt takes its own options (-platform, -display, -style) from argv.
    TApplication application(argc, argv);
    application.Initialize();
    // Before the window opens the port, whose library starts its threads.
    wakeOnTime();
    // Drawn by Qt's SVG icon plugin (libqt6svg6).
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/linetester.svg")));
    // The menu entry linetester.desktop, so a task bar ties the window to
    // "Line Tester": on Wayland this name is the window's app id; on X11 the
    // task bar matches the window's class, "linetester" (the program's
    // name), against the entry's StartupWMClass.
    QGuiApplication::setDesktopFileName(QStringLiteral("linetester"));
    useUserLanguage();

    // The window writes the log from its start, the start sequence included.
    application.CreateForm(Form1, std::move(files.log), std::move(files.vcd));
    // Registered once the port library holds the port, so at exit it runs
    // before the library tears its port down.
    std::atexit(LeaveOutputsOffAtExit);
    closeWindowsOnSignals(Form1);
    application.Run();
    return 0;
}
