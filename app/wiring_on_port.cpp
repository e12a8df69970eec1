#include "wiring_on_port.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "port.h"

void LibraryWiringPort::switchOutput(std::int32_t line, bool on) {
    switch (line) {
        case PORT_DTR:
            DTR(on);
            break;
        case PORT_RTS:
            RTS(on);
            break;
        case PORT_TXD:
            TXD(on);
            break;
        default:
            break;
    }
}

std::int32_t LibraryWiringPort::level(std::int32_t line) { return LEVEL(line); }

namespace {

std::string portText() {
    std::vector<char> text(512);
    const std::int32_t length = PORTTEXT(text.data(), static_cast<std::int32_t>(text.size()));
    return std::string(text.data(), static_cast<std::size_t>(
                                        std::clamp<std::int32_t>(length, 0, text.size() - 1)));
}

}  // namespace

int RunWiringCheckCommand(const char* settings, std::FILE* out, std::FILE* err) {
    // The library has said why on standard error already.
    if (OPENCOM(settings) != 1) return 2;
    LibraryWiringPort port;
    const linetester::WiringReport report =
        linetester::WiringCheck::run(port, {false, false, false});
    if (!report.error.empty()) {
        std::fprintf(err, "linetester: wiring check stopped: %s (%s)\n", report.error.c_str(),
                     portText().c_str());
        return report.exitCode();
    }
    std::fprintf(out, "%s\n", report.map().c_str());
    for (const std::string& line : report.verdict()) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    return report.exitCode();
}
