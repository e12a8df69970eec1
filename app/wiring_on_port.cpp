#include "wiring_on_port.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "change_log.h"
#include "close_on_signal.h"
#include "messages.h"
#include "monotonic_now.h"
#include "port.h"
#include "port_calls.h"
#include "port_choice.h"
#include "port_sequences.h"
#include "printable.h"

namespace {

// How long after the check's last switch its answers are still taken for
// the log: the inputs follow, and the driver's counts (read every 10 ms)
// have them.
constexpr auto kLastAnswers = std::chrono::milliseconds(50);
// Only a safety net: the library ends a remote port's opening itself once
// its connection (2 s) or its negotiation (2 s) is overdue.
constexpr auto kLongestRemoteOpening = std::chrono::seconds(10);

std::string say(const char* english, const QString& first = {}, const QString& second = {}) {
    QString text = QCoreApplication::translate("WiringCheckCommand", english);
    if (!first.isNull()) text = second.isNull() ? text.arg(first) : text.arg(first, second);
    return text.toLocal8Bit().toStdString();
}

// A device that is not there is said as such: the library would wait for it
// to appear, which a command that answers at once does not do.
bool deviceMissing(const char* settings) {
    const QByteArray device = currentPortDevice();
    if (!namesDeviceNode(device) || QFileInfo::exists(QFile::decodeName(device))) return false;
    const QString portName = QString::fromLatin1(settings).section(QLatin1Char(':'), 0, 0);
    // Shown as the library shows a path: printable, and shortened.
    tellUser(say(QT_TRANSLATE_NOOP("WiringCheckCommand", "%1: no such device %2"), portName,
                 QString::fromStdString(port::printable(device.toStdString()))));
    return true;
}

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
int stopCheck(const linetester::WiringCheck& check, std::FILE* out, linetester::ChangeLog* log) {
    SwitchOutputsOff();
    logChanges(log);
    std::fprintf(out, "%s\n", mapSoFar(check).c_str());
    std::fflush(out);
    const char* name = sigabbrev_np(stopSignal());
    tellUser(say(QT_TRANSLATE_NOOP("WiringCheckCommand", "wiring check stopped by %1"),
                 name ? QStringLiteral("SIG") + QString::fromLatin1(name)
                      : QCoreApplication::translate("WiringCheckCommand", "a signal")));
    return 2;
}

// The check to its end, logged as it goes; false when a stop signal ended it.
bool runLogged(linetester::WiringCheck& check, linetester::ChangeLog* log) {
    if (stopSignal()) return false;
    while (const auto pause = check.step()) {
        logChanges(log);
        if (!waitUnlessStopped(*pause)) return false;
    }
    std::this_thread::sleep_for(kLastAnswers);
    logChanges(log);
    return true;
}

// OPENCOM waits a quarter second, less than a remote port's connection and
// negotiation may take (a server 130 ms away needs several round trips):
// its opening is waited out, bounded by the library's own limits, which end
// it as failed or waiting. Whether the port is open.
bool openForCheck(const char* settings, bool remote) {
    if (OPENCOM(settings) == 1) return true;
    if (!remote) return false;
    const auto until = std::chrono::steady_clock::now() + kLongestRemoteOpening;
    while (PORTSTATE() == PORT_OPENING && std::chrono::steady_clock::now() < until)
        if (!waitUnlessStopped(std::chrono::milliseconds(10))) return false;
    return PORTSTATE() == PORT_OPEN || PORTSTATE() == PORT_NOT_ANSWERING;
}

}  // namespace

void LibraryWiringPort::switchOutput(std::int32_t line, bool on) {
    if (const auto output = port::lineNumbered(line); output && port::isOutput(*output))
        setOutput(*output, on);
}

std::int32_t LibraryWiringPort::level(std::int32_t line) { return LEVEL(line); }

bool LibraryWiringPort::reportsLate() const { return currentPortDevice().startsWith("rfc2217://"); }

// Unknown (no port open) counts as reported: the check then finds no
// reading and says so.
bool LibraryWiringPort::reports(std::int32_t line) { return LINEREPORTED(line, nullptr, 0) != 0; }

int RunWiringCheckCommand(const char* settings, std::FILE* out, linetester::ChangeLog* log) {
    // A remembered choice that could not be used was said already.
    if (!anyPortChosen() || deviceMissing(settings)) return 2;
    LibraryWiringPort port;
    // The library has said why on standard error already.
    if (!openForCheck(settings, port.reportsLate())) return 2;
    logPort(log, true);
    if (port.reportsLate()) sayWhyItWaits();
    linetester::WiringCheck check(port, {false, false, false});
    if (!runLogged(check, log)) return stopCheck(check, out, log);
    const linetester::WiringReport& report = check.report();
    const std::string stopped = report.error.empty() ? std::string() : portText();
    CLOSECOM();
    logChanges(log);
    logPort(log, false);
    if (log && log->stopped()) tellUser(log->error());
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
