#include "unreported_lines.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <climits>

namespace port {
namespace {

struct DriverInputs {
    std::string_view driver;  // as sysfs names it
    LineBits notReported;
};

// Each entry with the kernel source that makes the level up.
constexpr std::array<DriverInputs, 1> kNotReported = {{
    // drivers/usb/class/cdc-acm.c, acm_tty_tiocmget(): DSR, RI and DCD come
    // from the device's SERIAL_STATE notifications, but TIOCM_CTS is or-ed in
    // unconditionally: the class has no CTS to report.
    {"cdc_acm", bitOf(Line::Cts)},
}};

}  // namespace

LineBits inputsNotReportedBy(std::string_view driver) {
    for (const DriverInputs& entry : kNotReported)
        if (entry.driver == driver) return entry.notReported;
    return 0;
}

// readlink rather than a canonical path: the link's last part is the name,
// and a test layer (tests/fakemodem) can name a driver for a pty this way.
std::string driverOf(dev_t device, const std::filesystem::path& sysRoot) {
    const std::string link =
        (sysRoot / "dev" / "char" /
         (std::to_string(::major(device)) + ":" + std::to_string(::minor(device))) / "device" /
         "driver")
            .string();
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    const std::string_view path(target, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace port
