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

namespace {

// What a driver offers for watching its inputs, from its kernel sources
// (Linux 6.1, the kernel of the QEMU rigs), each entry with the functions
// that decide it.
struct DriverEvents {
    std::string_view driver;  // as sysfs names it
    LineBits waitsFor;        // the inputs TIOCMIWAIT takes; 0: no TIOCMIWAIT
    bool counts;              // TIOCGICOUNT counts the inputs' edges
    StatusRead read;          // what a TIOCMGET costs
    // Its wait wakes later than a read on the schedule would see the change.
    bool waitStalerThanReads = false;
    LineBits wakesMissed = 0;  // inputs with an edge that wakes no wait
};

constexpr LineBits kRi = bitOf(Line::Ri);

// The serial core's ports (8250 and its kin), whatever their driver's name.
// serial_core.c: uart_ioctl() answers TIOCMIWAIT with uart_wait_modem_status()
// and TIOCGICOUNT with uart_get_icount(); uart_tiocmget() asks get_mctrl,
// which on the 8250 is serial8250_get_mctrl() -> serial8250_modem_status(), a
// read of the MSR register. That function counts and wakes only on the MSR's
// delta bits, and the 16550 has no delta bit for RI going on (TERI is its
// trailing edge): RI's leading edge wakes no wait.
constexpr DriverEvents kSerialCore = {"serial core",        kInputBits, true,
                                      StatusRead::Register, false,      kRi};

constexpr std::array<DriverEvents, 5> kEvents = {{
    // ftdi_sio.c: .tiocmiwait = usb_serial_generic_tiocmiwait and .get_icount
    // = usb_serial_generic_get_icount; ftdi_process_packet() counts and wakes
    // from the status bytes that lead every bulk-in packet, which the adapter
    // sends once per latency-timer period (16 ms by default) when it has no
    // data. ftdi_tiocmget() -> ftdi_get_modem_status() is a control transfer
    // to the adapter (about 1 ms on a full-speed bus). A wait would see a
    // change up to 16 ms late, a read on the 1 ms schedule within about 2 ms:
    // the schedule stays, and the counts still catch pulses between reads.
    {"ftdi_sio", kInputBits, true, StatusRead::BusRoundTrip, true},
    // cdc-acm.c: acm_tty_ioctl() answers TIOCMIWAIT with wait_serial_change(),
    // which takes only DSR, RI and DCD (EINVAL for anything else: the class has
    // no CTS); acm_tty_get_icount() counts from the SERIAL_STATE notifications
    // (acm_process_notification()); acm_tty_tiocmget() answers from the last
    // notification.
    {"cdc_acm", bitOf(Line::Dsr) | kRi | bitOf(Line::Dcd), true, StatusRead::Cached},
    // pl2303.c: .tiocmiwait = usb_serial_generic_tiocmiwait, no .get_icount
    // (TIOCGICOUNT: ENOTTY from serial_get_icount()); pl2303_tiocmget()
    // answers from the line status pl2303_update_line_status() took from the
    // interrupt endpoint.
    {"pl2303", kInputBits, false, StatusRead::Cached},
    // ch341.c: the same, with ch341_tiocmget() answering from the status
    // ch341_update_status() took from the interrupt endpoint.
    {"ch341", kInputBits, false, StatusRead::Cached},
    // cp210x.c: no .tiocmiwait (serial_ioctl(): ENOIOCTLCMD); its
    // usb_serial_generic_get_icount counts only line errors, never a modem
    // line; cp210x_tiocmget() -> cp210x_read_u8_reg(CP210X_GET_MDMSTS) is a
    // control transfer to the adapter.
    {"cp210x", 0, false, StatusRead::BusRoundTrip},
}};

}  // namespace

InputWatch inputWatchOf(std::string_view driver, bool serialCore) {
    const DriverEvents* events = serialCore ? &kSerialCore : nullptr;
    for (const DriverEvents& entry : kEvents)
        if (!events && entry.driver == driver) events = &entry;
    // No driver at all is a pty, which has no TIOCMIWAIT (pty_unix98_ioctl()
    // knows none, and n_tty_ioctl_helper() passes it on to ENOTTY); a driver
    // not in the table is tried.
    if (!events) return {!driver.empty()};
    InputWatch watch;
    watch.wait = events->waitsFor != 0 && !events->waitStalerThanReads;
    watch.waitFor = events->waitsFor;
    watch.readSlowly = events->wakesMissed;
    return watch;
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
