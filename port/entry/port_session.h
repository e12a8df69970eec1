#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "line_device.h"
#include "port_link.h"
#include "port_settings.h"

namespace port {

// COMn is /dev/ttyS<n-1> unless the environment variable PORT_COMn names
// another device, or "loopback" for the simulated plug.
std::string devicePathFor(const PortSettings& settings);

// The one port the library holds, as the caller's thread sees it. Each open
// starts a thread of its own that owns the device (see device_thread.h); the
// calls here only hand work over and read what that thread published, so
// none of them waits on the device. It remembers what the caller last
// commanded on each output, so that a device that was pulled out and comes
// back gets the same levels again without the caller doing anything.
class PortSession {
public:
    using Clock = std::chrono::steady_clock;
    // How long OPENCOM waits for the device thread's answer, and for the
    // thread of the port opened before to close it.
    static constexpr auto kOpenAnswerWait = std::chrono::milliseconds(250);
    static constexpr auto kCloseWait = std::chrono::milliseconds(100);
    // How long a switch waits for its result before returning.
    static constexpr auto kSwitchWait = std::chrono::microseconds(300);
    // A device call in flight for longer than this: the device is not answering.
    static constexpr auto kNotAnsweringAfter = PortLink::kNotAnsweringAfter;
    // How long process exit waits for the device to be closed.
    static constexpr auto kExitWait = std::chrono::milliseconds(500);

    explicit PortSession(StatusReading statusReading = StatusReading::OnDeviceThread);
    // Makes the switches still queued, closes the device and removes the lock
    // file; waits at most kExitWait for a device that does not answer.
    ~PortSession();
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    bool open(const char* text);
    // Makes the queued switches and closes the port: CLOSECOM.
    void close();
    // line is one of kOutputs.
    void setOutput(Line line, bool on);
    // Both in one call to the driver: DTRRTS.
    void setDtrAndRts(bool dtr, bool rts);
    // line is one of kInputs: 1 when it is active, 0 when not, -1 when there
    // is no reading.
    std::int32_t readInput(Line line);

    PortState state();
    std::string text();
    std::uint32_t serial();
    // PORT_DTR..PORT_RI as in port.h.
    std::int32_t level(std::int32_t line);
    // LINEREPORTED: 1, 0 or -1, and the driver's name into driver.
    std::int32_t lineReported(std::int32_t line, std::string& driver);

    // CHANGES, CHANGESCOUNTED, RESETCHANGES and NEXTCHANGE.
    std::int32_t changes(std::int32_t line);
    bool changesCounted();
    void resetChanges();
    bool nextChange(port_change& change);
    // CHANGEFD: readable once a change waits for nextChange.
    int changeDescriptor();

private:
    // Waits a little for the switch with that ticket to be made.
    void awaitSwitch(std::uint64_t ticket);
    // Asks the device thread to make the queued switches and close; true
    // when it did within wait, false when it was left stuck in the driver.
    bool stopDeviceThread(Clock::duration wait);
    // Notices a device call in flight for too long: state "not answering".
    bool notAnswering();
    LineBits readInputs();
    void readOnThisThread(PortLink& link);
    bool openForChanges();

    const StatusReading statusReading_;
    std::shared_ptr<std::atomic<std::uint32_t>> serial_;
    // Outlives each port, so changes queued before a port is closed can
    // still be taken afterwards.
    std::shared_ptr<ChangeQueue> changeQueue_ = std::make_shared<ChangeQueue>();
    std::shared_ptr<PortLink> link_;
    std::thread deviceThread_;
    std::string closedText_;  // while no link: why (malformed text), or empty
};

}  // namespace port
