#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "edge_counts.h"
#include "line_device.h"
#include "line_settings.h"
#include "port_claim.h"
#include "port_settings.h"
#include "unreported_lines.h"

namespace port {

// A serial device node opened with one descriptor: the settings are applied
// with termios and read back, the lines switched and read with one ioctl
// each. Opening it checks that it is a serial port, and takes it for this
// process alone (PortClaim); it is closed with its original settings given
// back.
class SerialDevice final : public LineDevice {
public:
    // Opens exactly the path given (the kernel follows a by-id link itself).
    // The kernel's open() raises DTR and RTS by itself; those of lowerAtOnce
    // (bits of Line::Dtr and Line::Rts) are lowered as soon as the port is
    // known to be ours, before anything slower, so the pulse a board on the
    // other end sees is as short as the driver allows.
    static std::unique_ptr<SerialDevice> open(const std::string& path, const PortSettings& settings,
                                              LineBits lowerAtOnce, OpenFailure* failure);
    ~SerialDevice() override;

    int setOutput(Line line, bool on) override;
    int setDtrAndRts(bool dtr, bool rts) override;
    LineStatus readStatus() override;
    int descriptor() const override { return claim_.descriptor(); }
    int readCounts(InputCounts& counts) override;
    RiCounting riCounting() const override { return riCounting_; }

    // The path as given, and "FT232R USB UART" from sysfs where the device
    // says what it is.
    std::string shownName() const override { return shownName_; }
    dev_t deviceNumber() const override { return device_; }
    LineBits inputsNotReported() const override { return notReported_; }
    std::string driverName() const override { return driver_; }

    bool watchInputs() override;
    int wakeDescriptor() const override { return waiter_ ? waiter_->descriptor() : -1; }
    InputWake takeWake() override;
    LineBits inputsReadSlowly() const override { return watch_.readSlowly; }

private:
    explicit SerialDevice(dev_t device) : device_(device) {}

    bool applySettings(const PortSettings& settings, OpenFailure& failure);
    bool checkUartRate(const PortSettings& settings, OpenFailure& failure) const;
    void keepCounting();
    void learnDriver();

    const dev_t device_;
    PortClaim claim_;
    std::string shownName_;
    std::string driver_;
    LineBits notReported_ = 0;
    SavedSettings saved_;
    RiCounting riCounting_ = RiCounting::EveryEdge;
    InputWatch watch_;  // how its driver's inputs are best watched
    // Sleeps in the driver until an input changes, which also keeps a UART
    // of the serial core counting edges; ended before the settings are given
    // back and the claim released.
    std::unique_ptr<InputWaiter> waiter_;
};

}  // namespace port
