#include "wiring_on_port.h"

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "change_log.h"
#include "change_log_tool.h"
#include "close_on_signal.h"
#include "command_port.h"
#include "library_wiring_port.h"
#include "messages.h"
#include "port.h"
#include "port_calls.h"
#include "port_choice.h"
#include "port_sequences.h"
#include "port_watch.h"
#include "printable.h"
#include "translated.h"
#include "vcd_writer.h"

namespace {

// How long after the check's last switch its answers are still taken for
// the log: the inputs follow, and the driver's counts (read every 10 ms)
// have them.
constexpr auto kLastAnswers = std::chrono::milliseconds(50);

// For standard output and error: in the locale's encoding.
template <typename... Parts>
std::string say(const char* english, const Parts&... parts) {
    static constexpr linetester::Texts words("WiringCheckCommand");
    return words(english, parts...).toLocal8Bit().toStdString();
}

// A remote port's inputs arrive with its server's reports: the check waits
// longer for them, and says so before it starts.
void sayWhyItWaits() {
    tellUser(QCoreApplication::translate(
                 "WiringCheck",
                 "COM1 is a remote port whose server reports its lines as it reads them "
                 "(ser2net once a second): waiting up to %L1 s per output")
                 .arg(linetester::WiringCheck::kMostPerRemoteOutput.count() / 1000.0)
                 .toLocal8Bit()
                 .toStdString());
}

// The outputs the check got through before a stop signal, as map() writes
// them; the rest named as not checked rather than shown as "nothing".
std::string mapSoFar(const linetester::WiringCheck& check) {
    std::string text;
    for (std::size_t o = 0; o < linetester::kCheckedOutputs.size(); ++o) {
        std::string inputs;
        for (std::size_t i = 0; i < linetester::kCheckedInputs.size(); ++i)
            if (check.report().reaches[o][i])
                inputs += (inputs.empty() ? "" : ", ") +
                          std::string(port::nameOf(linetester::kCheckedInputs[i]));
        text += (o ? "; " : "") + std::string(port::nameOf(linetester::kCheckedOutputs[o])) +
                " → " +
                (o >= check.outputsChecked()
                     ? say(QT_TRANSLATE_NOOP("WiringCheckCommand", "not checked"))
                 : inputs.empty() ? say(QT_TRANSLATE_NOOP("WiringCheckCommand", "nothing"))
                                  : inputs);
    }
    return text;
}

// A stop signal during the check: the outputs off in the close sequence's
// order and what was found so far; the library closes the port at exit, its
// lock file and exclusive mode with it. 2: an incomplete check is no result,
// and 0 would read as "something is connected".
int stopCheck(const linetester::WiringCheck& check, std::FILE* out, PortWatch& watch) {
    SwitchOutputsOff();
    watch.takeChanges();
    std::fprintf(out, "%s\n", mapSoFar(check).c_str());
    std::fflush(out);
    const char* name = sigabbrev_np(stopSignal());
    tellUser(say(QT_TRANSLATE_NOOP("WiringCheckCommand", "wiring check stopped by %1"),
                 name ? QStringLiteral("SIG") + QString::fromLatin1(name)
                      : QCoreApplication::translate("WiringCheckCommand", "a signal")));
    return 2;
}

// The check to its end, logged as it goes; false when a stop signal ended it.
bool runLogged(linetester::WiringCheck& check, PortWatch& watch) {
    if (stopSignal()) return false;
    while (const auto pause = check.step()) {
        watch.takeChanges();
        if (!waitUnlessStopped(*pause)) return false;
    }
    std::this_thread::sleep_for(kLastAnswers);
    watch.takeChanges();
    return true;
}

}  // namespace

int RunWiringCheckCommand(const char* settings, std::FILE* out,
                          std::unique_ptr<linetester::ChangeLog> logFile,
                          std::unique_ptr<linetester::VcdFile> vcd) {
    // A remembered choice that could not be used was said already.
    if (!anyPortChosen() || commandPortMissing()) return 2;
    LibraryWiringPort port;
    // The library has said why on standard error already.
    if (!openCommandPort(settings, port.reportsLate())) return 2;
    // The log as the window writes it, every switch from the open on the
    // check's; a write that fails is said at once, as the window says it.
    ChangeLogTool log(std::move(logFile), std::move(vcd));
    PortWatch::Listener listener;
    listener.checking = [] { return true; };
    PortWatch watch(log, std::move(listener));
    watch.openedWithoutStartSequence();
    if (port.reportsLate()) sayWhyItWaits();
    linetester::WiringCheck check(port, {false, false, false});
    if (!runLogged(check, watch)) return stopCheck(check, out, watch);
    const linetester::WiringReport& report = check.report();
    const std::string stopped = report.error.empty() ? std::string() : portText();
    CLOSECOM();
    watch.takeChanges();
    watch.writeClosedRow();
    if (!report.error.empty()) {
        tellUser(say(QT_TRANSLATE_NOOP("WiringCheckCommand", "wiring check stopped: %1 (%2)"),
                     QString::fromStdString(report.error), QString::fromStdString(stopped)));
        return report.exitCode();
    }
    std::fprintf(out, "%s\n", report.map().c_str());
    for (const std::string& line : report.verdict()) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return report.exitCode();
}
