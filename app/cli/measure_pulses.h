#pragma once

#include <cstdio>
#include <memory>

#include "command_line.h"

namespace linetester {
class ChangeLog;
class VcdFile;
}  // namespace linetester

// --measure: opens the port with settings and its outputs off, watches the
// inputs asked for until each has shown asked.count pulses, the timeout has
// passed or a stop signal came, leaves every output off, and prints each
// line's pulses, widths, periods and missed edges to out (as text or JSON).
// Returns the exit status: 0 when every line showed its pulses, 1 when not,
// 2 when the port could not be opened or a line cannot be read there. The
// log and the VCD file, when given, get the port's changes meanwhile.
int RunPulseMeasureCommand(const char* settings, const CommandLine::Pulses& asked, std::FILE* out,
                           std::unique_ptr<linetester::ChangeLog> log = nullptr,
                           std::unique_ptr<linetester::VcdFile> vcd = nullptr);
