#pragma once

// What sysfs says of a tty, for the listing and for an opened device alike.
// Only directories are read, links resolved and regular files (attributes)
// read: nothing here opens a device node, which for a tty would raise DTR
// and RTS.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace port::sysfs {

namespace fs = std::filesystem;

// A sysfs attribute's text without its newline, control characters made
// spaces so that it can go into a status line as it is. Nothing unless it is
// a regular file: a wrong root must never lead to opening a device node.
std::optional<std::string> readAttribute(const fs::path& file);

// True when path lies below folder (and is not folder itself).
bool isInside(const fs::path& path, const fs::path& folder);

// The tty's own folder for its device number: sysRoot/dev/char/MAJOR:MINOR,
// the link the kernel keeps for every character device. The same folder as
// its entry in sysRoot/class/tty.
fs::path ttyFolderOf(dev_t device, const fs::path& sysRoot = "/sys");

// sysRoot/devices with its links resolved: where every device folder lies.
fs::path devicesRootOf(const fs::path& sysRoot);

// The real folder of the device behind a tty's folder; nothing for virtual
// consoles, ptys and anything else that is no port.
std::optional<fs::path> deviceBehind(const fs::path& ttyFolder);

// The USB device (the sysfs folder holding idVendor) that device sits under,
// if any: the interface's parent for ttyACM, one more up for ttyUSB. The
// search stops at the first one, so a device without a product string is
// never taken for its hub or host controller.
std::optional<fs::path> usbDeviceOf(const fs::path& device, const fs::path& devicesRoot);

// The product string of the USB adapter behind the tty numbered device
// ("FT232R USB UART"); empty for a tty with none (no USB device behind it,
// no string in its firmware, no sysfs entry at all such as a pty's).
std::string usbProductOf(dev_t device, const fs::path& sysRoot = "/sys");

// Whether the tty numbered device is a port of the kernel's serial core (a
// UART of the 8250 family and its kin): only those have a "type" attribute,
// the kind of UART found at the port's address.
bool isSerialCorePort(dev_t device, const fs::path& sysRoot = "/sys");

}  // namespace port::sysfs
