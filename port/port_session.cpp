#include "port_session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loopback_plug.h"
#include "serial_device.h"

namespace port {
namespace {

constexpr char kLoopbackDevice[] = "loopback";

// Caller-supplied text goes to the terminal with its control characters
// neutralised.
std::string printable(const char* text) {
    std::string out;
    for (const char* p = text; *p && out.size() < 80; ++p)
        out += static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f ? '?' : *p;
    return out;
}

}  // namespace

std::string devicePathFor(const PortSettings& settings) {
    const std::string variable = "PORT_" + settings.portName();
    if (const char* chosen = std::getenv(variable.c_str()); chosen && *chosen) return chosen;
    return "/dev/ttyS" + std::to_string(settings.portNumber - 1);
}

bool PortSession::open(const char* text) {
    device_.reset();
    settings_.reset();
    lost_ = false;
    commanded_ = {};

    std::string whyNot;
    auto settings = parsePortSettings(text ? text : "", &whyNot);
    if (!settings) {
        std::fprintf(stderr, "port: cannot open \"%s\": %s\n", printable(text ? text : "").c_str(),
                     whyNot.c_str());
        return false;
    }
    settings_ = settings;
    devicePath_ = devicePathFor(*settings);
    device_ = openDevice(&whyNot);
    if (!device_) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", settings->portName().c_str(),
                     printable(devicePath_.c_str()).c_str(), whyNot.c_str());
        return false;
    }
    return true;
}

std::unique_ptr<LineDevice> PortSession::openDevice(std::string* whyNot) const {
    if (devicePath_ == kLoopbackDevice) return std::make_unique<LoopbackPlug>();
    return SerialDevice::open(devicePath_, *settings_, statusReading_, whyNot);
}

void PortSession::setOutput(OutputLine line, bool on) {
    commanded_[static_cast<std::size_t>(line)] = on;
    reopenIfDue();
    if (device_)
        if (const int error = device_->setOutput(line, on)) handleFailure(error);
}

std::int32_t PortSession::readInput(InputLine line) {
    reopenIfDue();
    if (!device_) return -1;
    InputLines lines;
    if (const int error = device_->readInputs(lines)) {
        handleFailure(error);
        return -1;
    }
    switch (line) {
        case InputLine::Cts:
            return lines.cts;
        case InputLine::Dcd:
            return lines.dcd;
        case InputLine::Dsr:
            return lines.dsr;
        case InputLine::Ri:
            return lines.ri;
    }
    return -1;
}

// A failure that means the device has gone (an adapter pulled out) drops the
// handle; any other leaves the port as it is and the call without effect.
void PortSession::handleFailure(int error) {
    if (!meansDeviceGone(error)) return;
    device_.reset();
    lost_ = true;
    lastReopen_ = Clock::now();
    std::fprintf(stderr, "%s: device lost: %s: %s\n", settings_->portName().c_str(),
                 printable(devicePath_.c_str()).c_str(), std::strerror(error));
}

void PortSession::reopenIfDue() {
    if (device_ || !lost_) return;
    const auto now = Clock::now();
    if (now - lastReopen_ < kReopenInterval) return;
    lastReopen_ = now;

    std::string whyNot;
    device_ = openDevice(&whyNot);
    if (!device_) return;
    lost_ = false;
    for (std::size_t line = 0; line < commanded_.size(); ++line)
        if (commanded_[line]) device_->setOutput(static_cast<OutputLine>(line), *commanded_[line]);
    std::fprintf(stderr, "%s: device back\n", settings_->portName().c_str());
}

}  // namespace port
