#include "wiring_on_port.h"

#include <string>

#include "close_on_signal.h"
#include "messages.h"
#include "port.h"
#include "port_calls.h"
#include "port_sequences.h"

void LibraryWiringPort::switchOutput(std::int32_t line, bool on) {
    if (const auto output = port::lineNumbered(line); output && port::isOutput(*output))
        setOutput(*output, on);
}

std::int32_t LibraryWiringPort::level(std::int32_t line) { return LEVEL(line); }

namespace {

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
                (o >= check.outputsChecked() ? "not checked"
                 : inputs.empty()            ? "nothing"
                                             : inputs);
    }
    return text;
}

// A stop signal during the check: the outputs off in the close sequence's
// order and what was found so far; the library closes the port at exit, its
// lock file and exclusive mode with it. 2: an incomplete check is no result,
// and 0 would read as "something is connected".
int stopCheck(const linetester::WiringCheck& check, std::FILE* out) {
    SwitchOutputsOff();
    std::fprintf(out, "%s\n", mapSoFar(check).c_str());
    std::fflush(out);
    const char* name = sigabbrev_np(stopSignal());
    tellUser("wiring check stopped by " + (name ? "SIG" + std::string(name) : "a signal"));
    return 2;
}

}  // namespace

int RunWiringCheckCommand(const char* settings, std::FILE* out) {
    // The library has said why on standard error already.
    if (OPENCOM(settings) != 1) return 2;
    LibraryWiringPort port;
    linetester::WiringCheck check(port, {false, false, false});
    if (stopSignal()) return stopCheck(check, out);
    while (const auto pause = check.step())
        if (!waitUnlessStopped(*pause)) return stopCheck(check, out);
    const linetester::WiringReport& report = check.report();
    if (!report.error.empty()) {
        tellUser("wiring check stopped: " + report.error + " (" + portText() + ")");
        return report.exitCode();
    }
    std::fprintf(out, "%s\n", report.map().c_str());
    for (const std::string& line : report.verdict()) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return report.exitCode();
}
