#pragma once

#include <cstdint>

#include "wiring_check.h"

// The wiring check's view of the port library: DTR, RTS and TXD switch, LEVEL
// reads, LINEREPORTED tells an input the driver cannot report. The window's
// check and --check-wiring both run over it.
class LibraryWiringPort : public linetester::WiringPort {
public:
    void switchOutput(std::int32_t line, bool on) override;
    std::int32_t level(std::int32_t line) override;
    bool reportsLate() const override;
    bool reports(std::int32_t line) override;
};
