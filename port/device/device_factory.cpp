#include "device_factory.h"

#include "loopback_plug.h"
#include "serial_device.h"

namespace port {

std::unique_ptr<LineDevice> openDevice(const std::string& path, const PortSettings& settings,
                                       LineBits lowerAtOnce, OpenFailure* failure) {
    if (path == "loopback") return std::make_unique<LoopbackPlug>();
    return SerialDevice::open(path, settings, lowerAtOnce, failure);
}

}  // namespace port
