#include "device_factory.h"

#include "loopback_plug.h"
#include "rfc2217_device.h"
#include "serial_device.h"

namespace port {

std::unique_ptr<LineDevice> openDevice(const std::string& path, const PortSettings& settings,
                                       OpenFailure* failure) {
    if (path == "loopback") return std::make_unique<LoopbackPlug>();
    if (namesRemotePort(path)) return Rfc2217Device::open(path, settings, failure);
    return SerialDevice::open(path, settings, failure);
}

}  // namespace port
