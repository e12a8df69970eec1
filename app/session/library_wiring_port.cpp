#include "library_wiring_port.h"

#include "port.h"
#include "port_calls.h"
#include "port_choice.h"

void LibraryWiringPort::switchOutput(std::int32_t line, bool on) {
    if (const auto output = port::lineNumbered(line); output && port::isOutput(*output))
        setOutput(*output, on);
}

std::int32_t LibraryWiringPort::level(std::int32_t line) { return LEVEL(line); }

bool LibraryWiringPort::reportsLate() const { return currentPortDevice().startsWith("rfc2217://"); }

// Unknown (no port open) counts as reported: the check then finds no
// reading and says so.
bool LibraryWiringPort::reports(std::int32_t line) { return LINEREPORTED(line, nullptr, 0) != 0; }
