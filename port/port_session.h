#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "line_device.h"
#include "port_settings.h"
#include "status_reader.h"

namespace port {

enum class InputLine { Cts, Dcd, Dsr, Ri };

// COMn is /dev/ttyS<n-1> unless the environment variable PORT_COMn names
// another device, or "loopback" for the simulated plug.
std::string devicePathFor(const PortSettings& settings);

// The one port the library holds. It remembers what the caller last commanded
// on each output, so that a device that was pulled out and comes back gets the
// same levels again without the caller doing anything.
class PortSession {
public:
    using Clock = std::chrono::steady_clock;
    // How often a lost device is looked for again.
    static constexpr auto kReopenInterval = std::chrono::milliseconds(500);

    explicit PortSession(StatusReading statusReading = StatusReading::InBackground)
        : statusReading_(statusReading) {}

    bool open(const char* text);
    void setOutput(OutputLine line, bool on);
    // 1 when the line is active, 0 when not, -1 when there is no reading.
    std::int32_t readInput(InputLine line);
    // 1 or 0 once the last switch of the line reached it, -1 otherwise.
    std::int32_t outputLevel(OutputLine line) const;

    // One of the PORT_* states of port.h, the state in words, and a number
    // that changes with either.
    int state() const { return state_; }
    const std::string& text() const { return text_; }
    std::uint32_t serial() const { return serial_; }

private:
    // Opens the device the settings name, or the simulated loopback plug.
    std::unique_ptr<LineDevice> openDevice(std::string* whyNot) const;
    void handleFailure(int error);
    void reopenIfDue();
    // Says what the port is doing now: on standard error when asked, and in
    // the state and text the window shows.
    void setStatus(int state, std::string text, bool toStandardError);
    std::string openText() const;

    const StatusReading statusReading_;
    std::optional<PortSettings> settings_;
    std::string devicePath_;
    std::unique_ptr<LineDevice> device_;
    bool lost_ = false;
    Clock::time_point lastReopen_{};
    std::array<std::optional<bool>, 3> commanded_{};     // by OutputLine
    std::array<std::int32_t, 3> confirmed_{-1, -1, -1};  // by OutputLine
    std::string switchFailure_;               // the latest switch that did not reach its line
    std::set<std::string> reportedFailures_;  // said once on standard error
    int state_ = 0;
    std::string text_;
    std::uint32_t serial_ = 0;
};

}  // namespace port
