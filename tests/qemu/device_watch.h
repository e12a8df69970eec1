#pragma once

#include <string>

// How the library watches the inputs of the port it has open in the guest:
// by a thread asleep in the driver's TIOCMIWAIT (named port-wait beside the
// device thread, port-device), or by reading on the schedule. Both rigs'
// drivers are judged by the library's table (port/listing/unreported_lines):
// the 8250 and cdc_acm wait, ftdi_sio keeps the 1 ms schedule.

// Threads of this process named so.
int threadsNamed(const std::string& name);

// Rows on the open port at steady inputs: whether a wait watches them, as
// waits says it must, and the device threads' wake-ups a second over two
// seconds: at most 10 where the driver waits, at least 200 where the
// schedule reads every millisecond.
void reportWatchRows(const std::string& driver, bool waits);
