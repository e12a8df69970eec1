/*
 * Works the UART two ways: modem lines and break go through ioctls on the tty, while markers
 * bypass the driver as direct port writes, for which the constructor gets the I/O permission.
 */
#include "uart_plug.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kScratchRegisterOffset = 7;
constexpr int kLastMarker = 255;  // the scratch register holds one byte

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

UartPlug::UartPlug(const std::string& device, int firstMarker) : nextMarker_(firstMarker) {
    // Non-blocking: without it the open would wait for DCD.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fail("cannot open " + device);
    // The loopback bit stays set for the opens that follow, the library's too.
    const int loop = kTiocmLoop;
    if (::ioctl(fd_, TIOCMBIS, &loop) != 0) fail("cannot loop " + device + " back");

    serial_struct info{};
    if (::ioctl(fd_, TIOCGSERIAL, &info) != 0) fail("cannot find the I/O port of " + device);
    // A base port of 0x2f8 gives 0x2ff here.
    scratchRegister_ = static_cast<unsigned short>(info.port + kScratchRegisterOffset);
    // Grants this one port to the calling thread; without it the outb in mark() would fault.
    if (::ioperm(scratchRegister_, 1, 1) != 0) fail("cannot reach the scratch register");
}

UartPlug::~UartPlug() { ::close(fd_); }

void UartPlug::setLines(int tiocmBits, bool on) {
    // Both ioctls change only the bits given, so the loopback bit stays set.
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &tiocmBits) != 0) fail("cannot switch the lines");
}

void UartPlug::setBreak(bool on) {
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) fail("cannot switch the break");
}

bool UartPlug::readLines(int& tiocmBits) const { return ::ioctl(fd_, TIOCMGET, &tiocmBits) == 0; }

int UartPlug::mark() {
    // Past 255 the cast would wrap, 256 to 0; starting at 128 leaves 128 markers.
    if (nextMarker_ > kLastMarker) throw std::runtime_error("out of trace markers");
    const int marker = nextMarker_++;
    ::outb(static_cast<unsigned char>(marker), scratchRegister_);
    return marker;
}
