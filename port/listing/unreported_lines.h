#pragma once

// Inputs that a kernel driver cannot really report: it answers TIOCMGET with a
// level it makes up rather than one it learnt from the device. Such an input
// reads "no reading" (-1), never the made-up level, and its changes are
// neither counted nor queued.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "lines.h"

namespace port {

// The inputs (bits of kInputs' lines) that the driver named so cannot
// report; 0 for a driver not in the table.
LineBits inputsNotReportedBy(std::string_view driver);

// The kernel driver that sysfs names for the tty numbered device: the last
// part of the link sysRoot/dev/char/MAJOR:MINOR/device/driver ("cdc_acm",
// "ftdi_sio", "serial8250"); empty where there is none (a pty). One readlink,
// no device opened.
std::string driverOf(dev_t device, const std::filesystem::path& sysRoot = "/sys");

}  // namespace port
