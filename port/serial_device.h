#pragma once

#include <QSerialPort>
#include <memory>
#include <optional>
#include <string>

#include "line_device.h"
#include "port_settings.h"
#include "status_reader.h"

namespace port {

// A serial device node opened through Qt SerialPort. Qt applies the settings;
// the lines are switched and read with one ioctl each on its descriptor, which
// spares the status read Qt makes before every switch. The input lines are
// read in the background unless the caller asks for reads on its own thread.
class SerialDevice final : public LineDevice {
public:
    // Opens the device for this process alone. On failure returns nullptr and
    // a reason a user can act on in *whyNot.
    static std::unique_ptr<SerialDevice> open(const std::string& path, const PortSettings& settings,
                                              StatusReading statusReading, std::string* whyNot);
    ~SerialDevice() override;

    int setOutput(OutputLine line, bool on) override;
    int readInputs(InputLines& lines) override;

private:
    SerialDevice() = default;
    int readStatus(InputLines& lines) const;

    QSerialPort port_;
    int fd_ = -1;
    int claimFd_ = -1;                          // holds the lock; closed after Qt's descriptor
    std::optional<StatusReader> statusReader_;  // uses fd_: stopped before the port closes
};

}  // namespace port
