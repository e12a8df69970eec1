#include "serial_device.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace port {
namespace {

QSerialPort::Parity qtParity(Parity parity) {
    switch (parity) {
        case Parity::Even:
            return QSerialPort::EvenParity;
        case Parity::Odd:
            return QSerialPort::OddParity;
        case Parity::Mark:
            return QSerialPort::MarkParity;
        case Parity::Space:
            return QSerialPort::SpaceParity;
        case Parity::None:
            break;
    }
    return QSerialPort::NoParity;
}

// With 5 data bits the UART's "two stop bits" setting sends one and a half,
// which is the only way Linux offers 1.5.
QSerialPort::StopBits qtStopBits(StopBits stopBits) {
    return stopBits == StopBits::One ? QSerialPort::OneStop : QSerialPort::TwoStop;
}

std::string groupOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    const group* owner = ::getgrgid(info.st_gid);
    return owner ? owner->gr_name : std::to_string(info.st_gid);
}

std::string permissionAdvice(const std::string& path) {
    const std::string group = groupOf(path);
    if (group.empty() || group == "root") return "permission denied";
    return "permission denied; the user must be in the group '" + group +
           "' that owns the device (then log in again)";
}

// Takes the device for this process before Qt opens it. Qt's lock file is
// named after the path it is given and only honoured by those who look for
// it, and TIOCEXCL does not hold root back; so the device itself is locked,
// and a device another program put in exclusive mode (a terminal program, a
// Qt program that reached it by another name) counts as in use even for root.
// Returns the descriptor that holds the lock, or -1.
int claim(const char* device, std::string* whyNot) {
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *whyNot = errno == EBUSY ? "in use by another program" : std::strerror(errno);
        return -1;
    }
    int exclusive = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)) {
        *whyNot =
            errno == EWOULDBLOCK || exclusive ? "in use by another program" : std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path,
                                                 const PortSettings& settings,
                                                 StatusReading statusReading, std::string* whyNot) {
    // Qt names its lock file after the path it is given, so every name of the
    // device (a /dev/serial/by-id link, say) must come down to the same one.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        *whyNot = errno == ENOENT ? "no such device" : std::strerror(errno);
        return nullptr;
    }
    if (::access(resolved, R_OK | W_OK) != 0 && errno == EACCES) {
        *whyNot = permissionAdvice(resolved);
        return nullptr;
    }

    std::unique_ptr<SerialDevice> device(new SerialDevice);
    device->claimFd_ = claim(resolved, whyNot);
    if (device->claimFd_ < 0) return nullptr;
    QSerialPort& port = device->port_;
    port.setPortName(QString::fromLocal8Bit(resolved));
    port.setBaudRate(settings.baudRate);
    port.setParity(qtParity(settings.parity));
    port.setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits));
    port.setStopBits(qtStopBits(settings.stopBits));
    port.setFlowControl(QSerialPort::NoFlowControl);

    // Write-only: the program never reads data, and a readable port would
    // have Qt buffer whatever arrives for as long as the program runs.
    if (!port.open(QIODevice::WriteOnly)) {
        switch (port.error()) {
            case QSerialPort::PermissionError:
                *whyNot = "in use by another program";  // Qt found its lock file
                break;
            case QSerialPort::DeviceNotFoundError:
                *whyNot = "no such device";
                break;
            default:
                *whyNot = port.errorString().toStdString();
                break;
        }
        return nullptr;
    }
    device->fd_ = static_cast<int>(port.handle());

    if (statusReading == StatusReading::InBackground)
        device->statusReader_.emplace(
            [reader = device.get()](InputLines& lines) { return reader->readStatus(lines); });
    return device;
}

SerialDevice::~SerialDevice() {
    statusReader_.reset();  // never close the descriptor under the reader
    if (port_.isOpen()) port_.close();
    if (claimFd_ >= 0) ::close(claimFd_);
}

int SerialDevice::setOutput(OutputLine line, bool on) {
    int result = 0;
    switch (line) {
        case OutputLine::Dtr:
        case OutputLine::Rts: {
            const int bit = line == OutputLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
            result = ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
            break;
        }
        case OutputLine::Break:
            result = ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
            break;
    }
    return result == 0 ? 0 : errno;
}

int SerialDevice::readInputs(InputLines& lines) {
    return statusReader_ ? statusReader_->latest(lines) : readStatus(lines);
}

int SerialDevice::readStatus(InputLines& lines) const {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return errno;
    lines.cts = bits & TIOCM_CTS;
    lines.dcd = bits & TIOCM_CAR;
    lines.dsr = bits & TIOCM_DSR;
    lines.ri = bits & TIOCM_RNG;
    return 0;
}

}  // namespace port
