#include "serial_device.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cmath>
#include <optional>

#include "change_feed.h"
#include "errors.h"
#include "node_checks.h"
#include "printable.h"
#include "sysfs.h"
#include "unreported_lines.h"
#include "words.h"

namespace port {
namespace {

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
    return sentence(words("the UART cannot make that rate (%ld baud divided by 1 to 65535)"),
                    static_cast<long>(serial.baud_base));
}

// As soon as the claim knows the port is ours (flock, exclusive mode), before
// its lock file, the settings, reads and descriptions: the open that raised
// DTR and RTS was microseconds ago. One ioctl for both, so a USB adapter
// lowers them with one control transfer. Not checked: a device that cannot
// switch them says so at the start sequence's own switches, which follow in
// their order.
void lowerRaisedByOpen(int fd, LineBits lowerAtOnce) {
    int bits = 0;
    if (lowerAtOnce & bitOf(Line::Dtr)) bits |= TIOCM_DTR;
    if (lowerAtOnce & bitOf(Line::Rts)) bits |= TIOCM_RTS;
    if (bits) ::ioctl(fd, TIOCMBIC, &bits);
}

// The path as given, and what the device says it is where it says so.
std::string shownNameOf(const std::string& path, dev_t device) {
    const std::string product = sysfs::usbProductOf(device);
    return printable(path) + (product.empty() ? "" : " · " + printable(product));
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path,
                                                 const PortSettings& settings, LineBits lowerAtOnce,
                                                 OpenFailure* failure) {
    // Each step refuses in words of its own; the first refusal ends the open,
    // and the destructor gives back whatever had been taken.
    struct stat node {};
    if (!checkNode(path, node, *failure)) return nullptr;
    std::unique_ptr<SerialDevice> device(new SerialDevice(node.st_rdev));
    if (!device->claim_.take(path, node, *failure,
                             [&](int fd) { lowerRaisedByOpen(fd, lowerAtOnce); }))
        return nullptr;
    if (!device->applySettings(settings, *failure)) return nullptr;
    if (!device->checkUartRate(settings, *failure)) return nullptr;
    device->shownName_ = shownNameOf(path, device->device_);
    device->learnDriver();
    device->keepCounting();
    return device;
}

SerialDevice::~SerialDevice() {
    waiter_.reset();  // its wait ends before the descriptor closes
    if (claim_.descriptor() >= 0) restoreLineSettings(claim_.descriptor(), saved_);
}

bool SerialDevice::applySettings(const PortSettings& settings, OpenFailure& failure) {
    DriverSettings gave;
    if (const int error = applyLineSettings(descriptor(), settings, gave, saved_))
        return failure.refuse(meansDeviceGone(error) ? OpenFailure::Absent : OpenFailure::Refused,
                              errorWords(error));
    std::string whyNot;
    if (!driverTookSettings(settings, gave, &whyNot))
        return failure.refuse(OpenFailure::Refused, whyNot);
    return true;
}

bool SerialDevice::checkUartRate(const PortSettings& settings, OpenFailure& failure) const {
    if (const auto why = uartCannotMake(descriptor(), device_, settings.baudRate))
        return failure.refuse(OpenFailure::Refused,
                              sentence(words("asked for %s, %s"), settings.describe(), *why));
    return true;
}

// A UART of the serial core (the 8250) counts edges only while a TIOCMIWAIT
// asks it to: its wait starts here, after the settings, whose change would
// stop it counting again, and before the first reads, whose counts start
// the tracker's.
void SerialDevice::keepCounting() {
    riCounting_ = riCountingOf(descriptor());
    InputCounts counts{};
    if (kCountChanges && riCounting_ == RiCounting::TrailingEdges &&
        readEdgeCounts(descriptor(), counts) == 0)
        waiter_ = std::make_unique<InputWaiter>(descriptor(), modemBitsOf(kInputBits));
}

bool SerialDevice::watchInputs() {
    if (!watch_.wait) return false;
    if (!waiter_)
        waiter_ = std::make_unique<InputWaiter>(descriptor(), modemBitsOf(watch_.waitFor));
    return true;
}

// A wait that ended is gone with its thread and descriptor.
LineDevice::InputWake SerialDevice::takeWake() {
    if (!waiter_) return {};
    InputWake wake{waiter_->takeWake(), waiter_->error()};
    if (wake.error) waiter_.reset();
    return wake;
}

int SerialDevice::setOutput(Line line, bool on) {
    int result = 0;
    if (line == Line::Txd) {
        result = ::ioctl(descriptor(), on ? TIOCSBRK : TIOCCBRK);
    } else {
        const int bit = line == Line::Dtr ? TIOCM_DTR : TIOCM_RTS;
        result = ::ioctl(descriptor(), on ? TIOCMBIS : TIOCMBIC, &bit);
    }
    return result == 0 ? 0 : errno;
}

// One TIOCMSET, as esptool's UnixTightReset does: the bits read just before,
// so that every other modem-control bit (OUT1, OUT2, LOOP) stays as it was.
int SerialDevice::setDtrAndRts(bool dtr, bool rts) {
    int bits = 0;
    if (::ioctl(descriptor(), TIOCMGET, &bits) != 0) return errno;
    bits = (bits & ~(TIOCM_DTR | TIOCM_RTS)) | (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    return ::ioctl(descriptor(), TIOCMSET, &bits) == 0 ? 0 : errno;
}

void SerialDevice::learnDriver() {
    const std::string driver = driverOf(device_);
    driver_ = printable(driver);
    notReported_ = inputsNotReportedBy(driver);
    watch_ = inputWatchOf(driver, sysfs::isSerialCorePort(device_));
}

// A driver that cannot report an input does not count its edges either;
// whatever it keeps for one is left out.
int SerialDevice::readCounts(InputCounts& counts) {
    const int error = readEdgeCounts(descriptor(), counts);
    for (const Line input : kInputs)
        if (notReported_ & bitOf(input)) counts[inputIndex(input)] = 0;
    return error;
}

LineStatus SerialDevice::readStatus() {
    LineStatus status;
    int bits = 0;
    if (::ioctl(descriptor(), TIOCMGET, &bits) != 0) {
        status.error = errno;
        return status;
    }
    // The kernel's modem bits of the inputs, in the order of kInputs.
    constexpr int kModemBits[kInputCount] = {TIOCM_CTS, TIOCM_CAR, TIOCM_DSR, TIOCM_RNG};
    for (const Line input : kInputs)
        if (bits & kModemBits[inputIndex(input)]) status.inputs |= bitOf(input);
    // The level its driver makes up for an input it cannot report is no
    // reading.
    status.inputs = (status.inputs & ~notReported_) | notReportedBitsOf(notReported_);
    return status;
}

}  // namespace port
