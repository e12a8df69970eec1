#pragma once

#include <cstdio>

#include "wiring_check.h"

namespace linetester {
class ChangeLog;
}  // namespace linetester

// The wiring check's view of the port library: DTR, RTS and TXD switch, LEVEL
// reads, LINEREPORTED tells an input the driver cannot report.
class LibraryWiringPort : public linetester::WiringPort {
public:
    void switchOutput(std::int32_t line, bool on) override;
    std::int32_t level(std::int32_t line) override;
    bool reportsLate() const override;
    bool reports(std::int32_t line) override;
};

// --check-wiring: opens the port with settings, runs the check, prints the
// map and what it matches to out (or why it could not finish to standard
// error), and leaves every output off. Returns the exit status: 0 when an
// output reaches an input or an input is on, 1 when every input stayed off, 2
// when the port could not be opened or the check could not finish. With a
// log, the port's "opened" and "closed" rows, the check's switches ("check")
// and the inputs' answers go into it.
int RunWiringCheckCommand(const char* settings, std::FILE* out,
                          linetester::ChangeLog* log = nullptr);
