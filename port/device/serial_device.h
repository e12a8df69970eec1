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

    // The path as given, and "FT232R USB UART" from sysfs where the device
    // says what it is.
    std::string shownName() const override { return shownName_; }
    dev_t deviceNumber() const override { return device_; }

private:
    SerialDevice() = default;

    int fd_ = -1;
    bool exclusive_ = false;
    dev_t device_ = 0;
    std::string shownName_;
    SavedSettings saved_;
    LockFile lockFile_;
    RiCounting riCounting_ = RiCounting::EveryEdge;
    // Keeps a UART of the serial core counting edges; ended before the close.
    std::unique_ptr<EdgeCountKeeper> countKeeper_;
};

}  // namespace port
