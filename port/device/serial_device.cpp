#include "serial_device.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "change_feed.h"
#include "errors.h"
#include "printable.h"
#include "sysfs.h"

namespace port {
namespace {

// Advice only where it helps: the group must really be allowed to read and
// write the device, and must not be root's.
std::string permissionAdvice(const struct stat& info) {
    const bool groupMayUse = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    const group* owner = ::getgrgid(info.st_gid);
    const std::string name = owner ? owner->gr_name : std::to_string(info.st_gid);
    if (!groupMayUse || info.st_gid == 0) return "permission denied";
    return "permission denied; the user must be in the group '" + name +
           "' that owns the device (then log in again)";
}

// Character devices that are ttys but no serial port: opening them for a line
// tester would put the user's own terminal into raw mode, or make a new pty.
const char* notASerialPort(dev_t device) {
    const unsigned major = ::major(device), minor = ::minor(device);
    if (major == 5 && minor == 0) return "not a serial port but the terminal of this session";
    if (major == 5 && minor == 1) return "not a serial port but the system console";
    if (major == 5 && minor == 2)
        return "not a serial port but the pseudo-terminal multiplexer (it makes pty masters)";
    if (major == 2 || (major >= 128 && major <= 135))
        return "not a serial port but the master side of a pseudo-terminal";
    if (major == 4 && minor < 64) return "not a serial port but a virtual console";
    return nullptr;
}

// A built-in UART (ttyS: the 8250 family) makes its rate by dividing its
// clock (baud_base, usually 115200) by a 16-bit divisor. The driver takes
// some rates it cannot make and reports them as set (1 baud: the divisor
// overflows, giving 2.3 baud): the nearest rate the divisor makes must be
// within 2 % of the one asked for.
std::optional<std::string> uartCannotMake(int fd, dev_t device, std::int32_t rate) {
    serial_struct serial{};
    if (::major(device) != 4 || ::minor(device) < 64) return std::nullopt;
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || serial.baud_base <= 0) return std::nullopt;
    const double base = serial.baud_base;
    const double divisor = std::round(base / rate);
    if (divisor >= 1 && divisor <= 65535 && std::abs(base / divisor - rate) <= 0.02 * rate)
        return std::nullopt;
    return "the UART cannot make that rate (" + std::to_string(serial.baud_base) +
           " baud divided by 1 to 65535)";
}

std::string openError(int error, const struct stat& info) {
    switch (error) {
        case EBUSY:
            return "in use by another program";
        case EACCES:
        case EPERM:
            return permissionAdvice(info);
        case ENXIO:
        case ENODEV:
        case EIO:
            return "no such device";
        default:
            return std::strerror(error);
    }
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path,
                                                 const PortSettings& settings,
                                                 OpenFailure* failure) {
    const auto refuse = [&](OpenFailure::Kind kind, std::string reason) {
        failure->kind = kind;
        failure->reason = std::move(reason);
        return nullptr;
    };
    // Everything is checked on the node before it is opened: opening a tty
    // raises DTR and RTS, and opening /dev/ptmx makes a pty.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? refuse(OpenFailure::Absent, "no such device")
                               : refuse(OpenFailure::Refused, std::strerror(errno));
    failure->device = info.st_rdev;
    if (!S_ISCHR(info.st_mode))
        return refuse(OpenFailure::Refused, "not a serial port (not a character device)");
    if (const char* why = notASerialPort(info.st_rdev)) return refuse(OpenFailure::Refused, why);
    if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return refuse(OpenFailure::Refused, permissionAdvice(info));

    // A lock file by the device node's name, or by a name Qt gives it. The
    // node's name is looked up only to name the lock file: the device is
    // opened by the path given.
    char resolved[PATH_MAX];
    const std::string node = ::realpath(path.c_str(), resolved) ? resolved : path;
    const std::string lockName = LockFile::uucpName(node);
    for (const std::string& name : {lockName, LockFile::qtName(node), LockFile::qtName(path)})
        if (const auto holder = LockFile::holder(name))
            return refuse(OpenFailure::Refused, "in use by " + *holder);

    std::unique_ptr<SerialDevice> device(new SerialDevice);
    device->fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device->fd_ < 0)
        return errno == ENOENT ? refuse(OpenFailure::Absent, "no such device")
                               : refuse(OpenFailure::Refused, openError(errno, info));
    struct stat opened {};
    if (::fstat(device->fd_, &opened) != 0 || opened.st_rdev != info.st_rdev)
        return refuse(OpenFailure::Absent, "no such device");  // replaced while being opened
    device->device_ = opened.st_rdev;
    unsigned int ptyNumber = 0;
    if (!::isatty(device->fd_)) return refuse(OpenFailure::Refused, "not a serial port");
    if (::ioctl(device->fd_, TIOCGPTN, &ptyNumber) == 0)
        return refuse(OpenFailure::Refused,
                      "not a serial port but the master side of a pseudo-terminal");

    // Taken for this process alone: flock holds another instance back even
    // when it runs as root, where the tty's exclusive mode does not; a
    // device that another program put into exclusive mode counts as in use.
    int exclusive = 0;
    if (::flock(device->fd_, LOCK_EX | LOCK_NB) != 0)
        return refuse(OpenFailure::Refused,
                      errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno));
    if (::ioctl(device->fd_, TIOCGEXCL, &exclusive) == 0 && exclusive)
        return refuse(OpenFailure::Refused, "in use by another program");
    if (!device->lockFile_.take(lockName)) {
        const auto holder = LockFile::holder(lockName);
        return refuse(OpenFailure::Refused, "in use by " + holder.value_or("another program"));
    }
    device->exclusive_ = ::ioctl(device->fd_, TIOCEXCL) == 0;

    DriverSettings gave;
    if (const int error = applyLineSettings(device->fd_, settings, gave, device->saved_))
        return refuse(meansDeviceGone(error) ? OpenFailure::Absent : OpenFailure::Refused,
                      std::strerror(error));
    std::string whyNot;
    if (!driverTookSettings(settings, gave, &whyNot)) return refuse(OpenFailure::Refused, whyNot);
    if (const auto why = uartCannotMake(device->fd_, device->device_, settings.baudRate))
        return refuse(OpenFailure::Refused, "asked for " + settings.describe() + ", " + *why);
    device->shownName_ = printable(path);
    if (const std::string description = sysfs::usbProductOf(device->device_); !description.empty())
        device->shownName_ += " · " + printable(description);
    // A UART of the serial core (the 8250) counts edges only while a
    // TIOCMIWAIT asks it to; started after the settings, whose change would
    // stop it counting again.
    device->riCounting_ = riCountingOf(device->fd_);
    InputCounts counts{};
    if (kCountChanges && device->riCounting_ == RiCounting::TrailingEdges &&
        readEdgeCounts(device->fd_, counts) == 0)
        device->countKeeper_ = std::make_unique<EdgeCountKeeper>(device->fd_);
    return device;
}

SerialDevice::~SerialDevice() {
    countKeeper_.reset();  // its wait ends before the descriptor closes
    if (fd_ >= 0) {
        restoreLineSettings(fd_, saved_);
        // The exclusive mode belongs to the tty, not to this descriptor: it
        // would outlive the close wherever something else keeps the tty.
        if (exclusive_) ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    lockFile_.release();
}

int SerialDevice::setOutput(Line line, bool on) {
    int result = 0;
    if (line == Line::Txd) {
        result = ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    } else {
        const int bit = line == Line::Dtr ? TIOCM_DTR : TIOCM_RTS;
        result = ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
    }
    return result == 0 ? 0 : errno;
}

int SerialDevice::readCounts(InputCounts& counts) { return readEdgeCounts(fd_, counts); }

LineStatus SerialDevice::readStatus() {
    LineStatus status;
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
        status.error = errno;
        return status;
    }
    // The kernel's modem bits of the inputs, in the order of kInputs.
    constexpr int kModemBits[kInputCount] = {TIOCM_CTS, TIOCM_CAR, TIOCM_DSR, TIOCM_RNG};
    for (const Line input : kInputs)
        if (bits & kModemBits[inputIndex(input)]) status.inputs |= bitOf(input);
    return status;
}

}  // namespace port
