#pragma once

#include <cstdio>
#include <memory>

namespace linetester {
class ChangeLog;
class VcdFile;
}  // namespace linetester

// --check-wiring: opens the port with settings, runs the check, prints the
// map and what it matches to out (or why it could not finish to standard
// error), and leaves every output off. Returns the exit status: 0 when an
// output reaches an input or an input is on, 1 when every input stayed off, 2
// when the port could not be opened or the check could not finish. With a
// log, the port's "opened" and "closed" rows, the check's switches ("check")
// and the inputs' answers go into it, through the window's port watch; with a
// VCD file, the lines over time from the open to the close.
int RunWiringCheckCommand(const char* settings, std::FILE* out,
                          std::unique_ptr<linetester::ChangeLog> log = nullptr,
                          std::unique_ptr<linetester::VcdFile> vcd = nullptr);
