#include "wiring_on_port.h"

#include <string>

#include "messages.h"
#include "port.h"
#include "port_calls.h"

void LibraryWiringPort::switchOutput(std::int32_t line, bool on) {
    if (const auto output = port::lineNumbered(line); output && port::isOutput(*output))
        setOutput(*output, on);
}

std::int32_t LibraryWiringPort::level(std::int32_t line) { return LEVEL(line); }

// Unknown (no port open) counts as reported: the check then finds no
// reading and says so.
bool LibraryWiringPort::reports(std::int32_t line) { return LINEREPORTED(line, nullptr, 0) != 0; }

int RunWiringCheckCommand(const char* settings, std::FILE* out) {
    // The library has said why on standard error already.
    if (OPENCOM(settings) != 1) return 2;
    LibraryWiringPort port;
    const linetester::WiringReport report =
        linetester::WiringCheck::run(port, {false, false, false});
    if (!report.error.empty()) {
        tellUser("wiring check stopped: " + report.error + " (" + portText() + ")");
        return report.exitCode();
    }
    std::fprintf(out, "%s\n", report.map().c_str());
    for (const std::string& line : report.verdict()) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return report.exitCode();
}
