/*
 * Keeps one port's state from parsed settings to open device, switched outputs and read inputs,
 * and follows the device when it goes away and returns. No timer runs here: a lost device is
 * looked for only when setOutput or readInput is called. An error from either call goes to
 * handleFailure, which may drop device_; a later call then reaches reopenIfDue, which opens the
 * device again and drives the levels kept in commanded_. State, text and serial number change
 * together in setStatus, and whenever device_ is set, settings_ is set too.
 */
#include "port_session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loopback_plug.h"
#include "port.h"
#include "serial_device.h"

namespace port {
namespace {

constexpr char kLoopbackDevice[] = "loopback";

// Caller-supplied text goes to the terminal with its control characters
// neutralised.
std::string printable(const char* text) {
    std::string out;
    // Each byte read adds one byte, so the result stops at 80. The unsigned cast keeps UTF-8 bytes
    // from 0x80 up; as signed chars they would be negative and become '?'.
    for (const char* p = text; *p && out.size() < 80; ++p)
        out += static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f ? '?' : *p;
    return out;
}

const char* lineName(OutputLine line) {
    switch (line) {
        case OutputLine::Dtr:
            return "DTR";
        case OutputLine::Rts:
            return "RTS";
        case OutputLine::Break:
            break;
    }
    return "TXD";
}

std::string switchFailureText(OutputLine line, int error) {
    const std::string why = error == ENOTTY || error == EINVAL
                                ? "this device has no modem control lines"
                                : std::strerror(error);
    // The text must begin with the line's name, because setOutput matches that prefix to tell
    // whose failure is stored.
    return std::string(lineName(line)) + " not switched: " + why;
}

// "9600 8N1", "300 5M1.5".
std::string framing(const PortSettings& settings) {
    // Both tables are indexed by the enumerators' numeric values, so their order must follow the
    // enums.
    static constexpr char kParityLetters[] = {'N', 'E', 'O', 'M', 'S'};
    static constexpr const char* kStopBits[] = {"1", "1.5", "2"};
    return std::to_string(settings.baudRate) + ' ' + std::to_string(settings.dataBits) +
           kParityLetters[static_cast<int>(settings.parity)] +
           kStopBits[static_cast<int>(settings.stopBits)];
}

}  // namespace

std::string devicePathFor(const PortSettings& settings) {
    const std::string variable = "PORT_" + settings.portName();
    // A variable that is set but empty counts as unset, so COM3 then still gives /dev/ttyS2.
    if (const char* chosen = std::getenv(variable.c_str()); chosen && *chosen) return chosen;
    return "/dev/ttyS" + std::to_string(settings.portNumber - 1);
}

bool PortSession::open(const char* text) {
    // The old device goes first: its own lock would otherwise make opening the same path again
    // fail as in use. Clearing lost_ keeps reopenIfDue from retrying a port that fails to open
    // below.
    device_.reset();
    settings_.reset();
    lost_ = false;
    commanded_ = {};
    confirmed_ = {-1, -1, -1};
    switchFailure_.clear();
    reportedFailures_.clear();

    std::string whyNot;
    auto settings = parsePortSettings(text ? text : "", &whyNot);
    if (!settings) {
        setStatus(PORT_CLOSED,
                  "port: cannot open \"" + printable(text ? text : "") + "\": " + whyNot, true);
        return false;
    }
    settings_ = settings;
    devicePath_ = devicePathFor(*settings);
    device_ = openDevice(&whyNot);
    if (!device_) {
        setStatus(PORT_FAILED,
                  settings->portName() + ": cannot open " + printable(devicePath_.c_str()) + ": " +
                      whyNot,
                  true);
        return false;
    }
    setStatus(PORT_OPEN, openText(), false);
    return true;
}

std::string PortSession::openText() const {
    const std::string device =
        devicePath_ == kLoopbackDevice ? "simulated loopback plug" : printable(devicePath_.c_str());
    std::string text = settings_->portName() + ' ' + device + " · " + framing(*settings_);
    if (!switchFailure_.empty()) text += " · " + switchFailure_;
    return text;
}

void PortSession::setStatus(int state, std::string text, bool toStandardError) {
    if (toStandardError) std::fprintf(stderr, "%s\n", text.c_str());
    // The serial number moves only on a real difference, while the line on standard error is
    // printed even for a repeat.
    if (state == state_ && text == text_) return;
    state_ = state;
    text_ = std::move(text);
    ++serial_;
}

std::int32_t PortSession::outputLevel(OutputLine line) const {
    // confirmed_ keeps its old values after a loss, so device_ has to be checked first.
    return device_ ? confirmed_[static_cast<std::size_t>(line)] : -1;
}

std::unique_ptr<LineDevice> PortSession::openDevice(std::string* whyNot) const {
    if (devicePath_ == kLoopbackDevice) return std::make_unique<LoopbackPlug>();
    return SerialDevice::open(devicePath_, *settings_, statusReading_, whyNot);
}

void PortSession::setOutput(OutputLine line, bool on) {
    const auto index = static_cast<std::size_t>(line);
    // Stored before the device is checked, so a switch made while the device is lost is driven
    // when it returns.
    commanded_[index] = on;
    confirmed_[index] = -1;
    reopenIfDue();
    if (!device_) return;
    const int error = device_->setOutput(line, on);
    if (error == 0) {
        confirmed_[index] = on;
        // Only a success on the same line clears the failure: switching RTS leaves "DTR not
        // switched" standing.
        if (switchFailure_.rfind(lineName(line), 0) == 0) {
            switchFailure_.clear();
            setStatus(PORT_OPEN, openText(), false);
        }
        return;
    }
    handleFailure(error);
    // The device was just lost; going on would overwrite PORT_LOST with PORT_OPEN.
    if (!device_) return;
    // One line on standard error per distinct failure, not one per click.
    std::string failure = switchFailureText(line, error);
    if (reportedFailures_.insert(failure).second)
        std::fprintf(stderr, "%s: %s\n", settings_->portName().c_str(), failure.c_str());
    switchFailure_ = std::move(failure);
    setStatus(PORT_OPEN, openText(), false);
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
    // Starts the wait at the loss: a call 300 ms later does nothing, one at 500 ms tries again.
    lastReopen_ = Clock::now();
    setStatus(PORT_LOST,
              settings_->portName() + ": device lost: " + printable(devicePath_.c_str()) + ": " +
                  std::strerror(error),
              true);
}

void PortSession::reopenIfDue() {
    if (device_ || !lost_) return;
    const auto now = Clock::now();
    if (now - lastReopen_ < kReopenInterval) return;
    // Stamped before the attempt, so a failed one also waits a full interval; the state stays
    // PORT_LOST meanwhile.
    lastReopen_ = now;

    std::string whyNot;
    device_ = openDevice(&whyNot);
    if (!device_) return;
    lost_ = false;
    // A line never commanded is skipped and stays at -1; one that refuses its level also gets -1,
    // and the device stays open.
    for (std::size_t line = 0; line < commanded_.size(); ++line)
        if (commanded_[line])
            confirmed_[line] =
                device_->setOutput(static_cast<OutputLine>(line), *commanded_[line]) == 0
                    ? *commanded_[line]
                    : -1;
    std::fprintf(stderr, "%s: device back\n", settings_->portName().c_str());
    setStatus(PORT_OPEN, openText() + " · device back", false);
}

}  // namespace port
