#include "wiring_on_port.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <string>

#include "messages.h"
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

}  // namespace

void LibraryWiringPort::switchOutput(std::int32_t line, bool on) {
    if (const auto output = port::lineNumbered(line); output && port::isOutput(*output))
        setOutput(*output, on);
}

std::int32_t LibraryWiringPort::level(std::int32_t line) { return LEVEL(line); }

bool LibraryWiringPort::reportsLate() const { return currentPortDevice().startsWith("rfc2217://"); }

int RunWiringCheckCommand(const char* settings, std::FILE* out) {
    if (deviceMissing(settings)) return 2;
    // The library has said why on standard error already.
    if (OPENCOM(settings) != 1) return 2;
    LibraryWiringPort port;
    if (port.reportsLate())
        tellUser(QCoreApplication::translate(
                     "WiringCheck",
                     "COM1 is a remote port whose server reports its lines as it reads them "
                     "(ser2net once a second): waiting up to %1 s per output")
                     .arg(linetester::WiringCheck::kMostPerRemoteOutput.count() / 1000.0)
                     .toStdString());
    const linetester::WiringReport report =
        linetester::WiringCheck::run(port, {false, false, false});
    if (!report.error.empty()) {
        tellUser(QCoreApplication::translate("WiringCheckCommand", "wiring check stopped: %1 (%2)")
                     .arg(QString::fromStdString(report.error), QString::fromStdString(portText()))
                     .toLocal8Bit()
                     .toStdString());
        return report.exitCode();
    }
    std::fprintf(out, "%s\n", report.map().c_str());
    for (const std::string& line : report.verdict()) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return report.exitCode();
}
