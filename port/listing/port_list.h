#pragma once

// The serial ports of this machine, read from sysfs and /dev/serial/by-id.
// Nothing here opens a device node: opening a tty raises DTR and RTS, which
// resets many boards. Only directories are read, links resolved and regular
// files (sysfs attributes) read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "port.h"

namespace port {

struct PortInfo {
    std::string device;       // "/dev/ttyUSB0"
    std::string byId;         // "/dev/serial/by-id/usb-FTDI_...-if00-port0", or empty
    std::string description;  // the USB product, else the driver's name
    std::string maker;        // USB only: manufacturer,
    std::string model;        // product,
    std::string serial;       // serial number
    std::string usbId;        // and vendor:product, "0403:6001"
};

// The ports present now: every tty of sysRoot/class/tty with a device behind
// it (virtual consoles and ptys have none), but a UART of the serial core
// only when its type is not 0 (no UART at that address). Sorted by device
// name, numbers compared as numbers (ttyS2 before ttyS10). The roots are
// "/sys" and "/dev" on a running system; tests give a tree of their own.
std::vector<PortInfo> listPorts(const std::filesystem::path& sysRoot = "/sys",
                                const std::filesystem::path& devRoot = "/dev");

// Copies ports into the C structures of PORTLIST: at most capacity entries
// (none when ports is null), texts cut at a whole UTF-8 character, a path
// too long for its field left empty rather than cut. Returns ports.size().
std::int32_t copyPorts(const std::vector<PortInfo>& found, port_info* ports,
                       std::int32_t capacity) noexcept;

// a < b with runs of digits compared as numbers: "ttyS2" before "ttyS10".
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace port
