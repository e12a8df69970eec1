#pragma once

// What a kernel driver can tell of a tty's inputs, by the driver's name as
// sysfs gives it: the inputs it cannot really report, and how their changes
// are best watched.
//
// Inputs that a driver cannot really report: it answers TIOCMGET with a level
// it makes up rather than one it learnt from the device. Such an input reads
// "no reading" (-1), never the made-up level, and its changes are neither
// counted nor queued.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "lines.h"

namespace port {

// The inputs (bits of kInputs' lines) that the driver named so cannot
// report; 0 for a driver not in the table.
LineBits inputsNotReportedBy(std::string_view driver);

// What one status read (TIOCMGET) costs the driver.
enum class StatusRead {
    Register,      // reads the UART's modem-status register
    Cached,        // answers from the last status the device sent by itself
    BusRoundTrip,  // asks the adapter over USB and waits for its answer
};

// How the device thread watches a driver's inputs.
struct InputWatch {
    // Sleep in TIOCMIWAIT for the inputs of waitFor, rather than reading on
    // the read schedule; for a driver not in the table the wait is tried,
    // and one that refuses it (ENOTTY, EINVAL) is read on the schedule. A
    // tty without a driver in sysfs (a pty) has no wait.
    bool wait = true;
    LineBits waitFor = kInputBits;
    // Inputs with an edge that wakes no wait: read on a slow schedule beside
    // the wait.
    LineBits readSlowly = 0;
};

// How the inputs of the driver named so are watched; serialCore for a port
// of the kernel's serial core (sysfs::isSerialCorePort), whatever its
// driver's name.
InputWatch inputWatchOf(std::string_view driver, bool serialCore);

// The kernel driver that sysfs names for the tty numbered device: the last
// part of the link sysRoot/dev/char/MAJOR:MINOR/device/driver ("cdc_acm",
// "ftdi_sio", "serial8250"); empty where there is none (a pty). One readlink,
// no device opened.
std::string driverOf(dev_t device, const std::filesystem::path& sysRoot = "/sys");

}  // namespace port
