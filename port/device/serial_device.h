#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "edge_counts.h"
#include "line_device.h"
#include "line_settings.h"
#include "lock_file.h"
#include "port_settings.h"

namespace port {

// Why a serial device could not be opened.
struct OpenFailure {
    enum Kind {
        Absent,   // no such node (yet): worth looking for again
        Refused,  // permission, in use, not a serial port, settings refused
    };
    Kind kind = Refused;
    std::string reason;  // for a user: "permission denied; ...", "in use by minicom (pid 4242)"
    dev_t device = 0;    // the node's device number where it was found
};

// A serial device node opened with one descriptor: the settings are applied
// with termios and read back, the lines switched and read with one ioctl
// each. Opening it checks that it is a serial port, and takes it for this
// process alone (flock, the tty's exclusive mode and a UUCP lock file); it is
// closed with its original settings given back.
class SerialDevice final : public LineDevice {
public:
    // Opens exactly the path given (the kernel follows a by-id link itself).
    static std::unique_ptr<SerialDevice> open(const std::string& path, const PortSettings& settings,
                                              OpenFailure* failure);
    ~SerialDevice() override;

    int setOutput(Line line, bool on) override;
    LineStatus readStatus() override;
    int descriptor() const override { return fd_; }
    int readCounts(InputCounts& counts) override;
    RiCounting riCounting() const override { return riCounting_; }

    // The device number of the node, which names it however it was reached.
    dev_t device() const { return device_; }
    // "FT232R USB UART" from sysfs where the device says what it is, else empty.
    const std::string& description() const { return description_; }
    // Our UUCP lock file, or empty where the lock directory took none.
    const std::string& lockPath() const { return lockFile_.path(); }

private:
    SerialDevice() = default;

    int fd_ = -1;
    bool exclusive_ = false;
    dev_t device_ = 0;
    std::string description_;
    SavedSettings saved_;
    LockFile lockFile_;
    RiCounting riCounting_ = RiCounting::EveryEdge;
    // Keeps a UART of the serial core counting edges; ended before the close.
    std::unique_ptr<EdgeCountKeeper> countKeeper_;
};

}  // namespace port
