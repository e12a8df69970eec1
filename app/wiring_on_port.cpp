#include "wiring_on_port.h"

#include <QCoreApplication>
#include <QFileInfo>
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

// A device that is not there is said as such: the library would wait for it
// to appear, which a command that answers at once does not do.
bool deviceMissing(const char* settings) {
    const QByteArray device = currentPortDevice();
    if (!namesDeviceNode(device) || QFileInfo::exists(QFile::decodeName(device))) return false;
    const QString portName = QString::fromLatin1(settings).section(QLatin1Char(':'), 0, 0);
    tellUser(QCoreApplication::translate("WiringCheckCommand", "%1: no such device %2")
                 .arg(portName, QFile::decodeName(device))
                 .toLocal8Bit()
                 .toStdString());
    return true;
}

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

bool LibraryWiringPort::reportsLate() const { return currentPortDevice().startsWith("rfc2217://"); }

int RunWiringCheckCommand(const char* settings, std::FILE* out, linetester::ChangeLog* log) {
    if (deviceMissing(settings)) return 2;
    // The library has said why on standard error already.
    if (OPENCOM(settings) != 1) return 2;
    logPort(log, true);
    LibraryWiringPort port;
    if (port.reportsLate())
        tellUser(QCoreApplication::translate(
                     "WiringCheck",
                     "COM1 is a remote port whose server reports its lines as it reads them "
                     "(ser2net once a second): waiting up to %1 s per output")
                     .arg(linetester::WiringCheck::kMostPerRemoteOutput.count() / 1000.0)
                     .toStdString());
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
        tellUser(QCoreApplication::translate("WiringCheckCommand", "wiring check stopped: %1 (%2)")
                     .arg(QString::fromStdString(report.error), QString::fromStdString(stopped))
                     .toLocal8Bit()
                     .toStdString());
        return report.exitCode();
    }
    std::fprintf(out, "%s\n", report.map().c_str());
    for (const std::string& line : report.verdict()) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return report.exitCode();
}
