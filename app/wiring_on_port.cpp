#include "wiring_on_port.h"

#include <chrono>
#include <string>
#include <thread>

#include "change_log.h"
#include "messages.h"
#include "monotonic_now.h"
#include "port.h"
#include "port_calls.h"
#include "port_choice.h"

namespace {

// How long after the check's last switch its answers are still taken for
// the log: the inputs follow, and the driver's counts (read every 10 ms)
// have them.
constexpr auto kLastAnswers = std::chrono::milliseconds(50);

std::int64_t realtimeNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The changes queued so far: the check's own switches as "check", the
// inputs' answers as they were seen.
void logChanges(linetester::ChangeLog* log) {
    for (port_change change{}; NEXTCHANGE(&change) == 1;) {
        if (!log) continue;
        if (change.how == PORT_SEEN_SWITCHED)
            log->write(change, "check");
        else
            log->write(change);
    }
}

void logPort(linetester::ChangeLog* log, bool opened) {
    if (log)
        log->writePort(realtimeNowNs(), linetester::monotonicNowNs(),
                       currentPortDevice().toStdString(), opened);
}

}  // namespace

void LibraryWiringPort::switchOutput(std::int32_t line, bool on) {
    if (const auto output = port::lineNumbered(line); output && port::isOutput(*output))
        setOutput(*output, on);
}

std::int32_t LibraryWiringPort::level(std::int32_t line) { return LEVEL(line); }

int RunWiringCheckCommand(const char* settings, std::FILE* out, linetester::ChangeLog* log) {
    // The library has said why on standard error already.
    if (OPENCOM(settings) != 1) return 2;
    logPort(log, true);
    LibraryWiringPort port;
    linetester::WiringCheck check(port, {false, false, false});
    while (const auto pause = check.step()) {
        logChanges(log);
        std::this_thread::sleep_for(*pause);
    }
    std::this_thread::sleep_for(kLastAnswers);
    logChanges(log);
    const linetester::WiringReport& report = check.report();
    const std::string stopped = report.error.empty() ? std::string() : portText();
    CLOSECOM();
    logChanges(log);
    logPort(log, false);
    if (log && log->stopped()) tellUser(log->error());
    if (!report.error.empty()) {
        tellUser("wiring check stopped: " + report.error + " (" + stopped + ")");
        return report.exitCode();
    }
    std::fprintf(out, "%s\n", report.map().c_str());
    for (const std::string& line : report.verdict()) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return report.exitCode();
}
