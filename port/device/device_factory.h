#pragma once

#include <memory>
#include <string>

#include "line_device.h"
#include "port_settings.h"

namespace port {

// The one place that decides which kind of device a port's path names:
// "loopback" is the simulated loopback plug, "rfc2217://HOST:PORT" a serial
// port served over the network, anything else a serial device node. A new
// kind of device is a file of its own and a line here.
// lowerAtOnce: the outputs (DTR, RTS) whose commanded level is off, which a
// serial device lowers right after it is taken (SerialDevice::open).
std::unique_ptr<LineDevice> openDevice(const std::string& path, const PortSettings& settings,
                                       LineBits lowerAtOnce, OpenFailure* failure);

}  // namespace port
