#include "device_factory.h"

#include "loopback_plug.h"
#include "rfc2217_device.h"
#include "serial_device.h"

namespace port {

std::unique_ptr<LineDevice> openDevice(const std::string& path, const PortSettings& settings,
                                       LineBits lowerAtOnce, OpenFailure* failure) {
    if (path == "loopback") return std::make_unique<LoopbackPlug>();
    // A remote port's lines are the server's device's: it raises and keeps
    // them as its own open does, and the start sequence follows at once.
    if (namesRemotePort(path)) return Rfc2217Device::open(path, settings, failure);
    return SerialDevice::open(path, settings, lowerAtOnce, failure);
}

}  // namespace port
