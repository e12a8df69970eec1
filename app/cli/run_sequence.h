#pragma once

#include <QString>
#include <cstdio>
#include <memory>

namespace linetester {
class ChangeLog;
class VcdFile;
}  // namespace linetester

// --run SEQUENCE: reads the sequence (a preset's name or steps in esptool's
// notation, sequence.h) before anything is opened, opens the port with its
// outputs off, runs the steps against absolute deadlines, then the close
// sequence. Prints one line per step with the time planned and the time
// measured to out, or with json one JSON object per step. Returns the exit
// status: 0 when every step reached its line and every wait was met, 1 when
// a wait for an input was not met or a line refused its switch, 2 when the
// sequence cannot be read, the port cannot be opened or a stop signal ended
// the run. With a log, the port's rows and every switch of the steps go into
// it, as --check-wiring writes them; with a VCD file, the lines over time.
int RunSequenceCommand(const char* settings, const QString& sequence, bool json, std::FILE* out,
                       std::unique_ptr<linetester::ChangeLog> log = nullptr,
                       std::unique_ptr<linetester::VcdFile> vcd = nullptr);
