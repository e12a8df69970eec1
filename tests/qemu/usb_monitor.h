#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What reaches the USB bus, from the guest kernel's usbmon (its text
// interface in debugfs): every control transfer on every bus, with the
// moments it was submitted and completed. The rigs use it to see which
// requests a driver sent for a switch: what the device on the far end got.

// One control transfer (endpoint 0).
struct ControlTransfer {
    std::string tag;     // usbmon's URB tag, which pairs submission and completion
    std::string device;  // "1:002": the bus and the device's address on it
    std::int64_t submittedUs = 0;
    std::optional<std::int64_t> completedUs;
    unsigned requestType = 0, request = 0, value = 0;
    std::string data;  // the bytes sent, as usbmon writes them ("80250000 000008")

    // CDC-ACM class requests to an interface.
    bool isLineState() const { return requestType == 0x21 && request == 0x22; }
    bool isLineCoding() const { return requestType == 0x21 && request == 0x20; }
    bool isBreak() const { return requestType == 0x21 && request == 0x23; }
    std::string describe() const;
};

// The pulse at open as the bus saw it: the kernel's open raises DTR and RTS,
// the library lowers them again. How long they stayed up (from the raise's
// completion to the lowering's), and which control transfers to the same
// device came between: the hub driver talks to the root hub on the same bus
// whenever it likes (an xHCI port's wake mask, say), which is no request of
// the adapter's driver.
enum class LineChange { BothUp, BothDown, Other };
struct OpenPulse {
    bool raised = false, lowered = false;
    double ms = -1;
    std::vector<ControlTransfer> between;
};
// classify tells what a transfer does to DTR and RTS in the driver's own
// request (cdc_acm's SET_CONTROL_LINE_STATE, ftdi_sio's SET_MODEM_CTRL).
template <typename Classify>
OpenPulse openPulse(const std::vector<ControlTransfer>& transfers, Classify classify) {
    OpenPulse pulse;
    const ControlTransfer* raise = nullptr;
    for (const ControlTransfer& each : transfers) {
        const LineChange change = classify(each);
        if (!raise) {
            if (change == LineChange::BothUp) raise = &each;
            continue;
        }
        if (each.device != raise->device) continue;
        if (change == LineChange::BothDown) {
            const std::int64_t up = raise->completedUs.value_or(raise->submittedUs);
            const std::int64_t down = each.completedUs.value_or(each.submittedUs);
            pulse.lowered = true;
            pulse.ms = static_cast<double>(down - up) / 1000.0;
            break;
        }
        pulse.between.push_back(each);
    }
    pulse.raised = raise != nullptr;
    return pulse;
}

class UsbMonitor {
public:
    // Mounts debugfs where it is not yet and starts reading usbmon's text
    // for all buses (usbmon must be loaded); throws when it cannot. The
    // reader runs until the monitor is destroyed.
    UsbMonitor();
    ~UsbMonitor();
    UsbMonitor(const UsbMonitor&) = delete;
    UsbMonitor& operator=(const UsbMonitor&) = delete;

    // The number of control transfers seen so far: a mark for since().
    std::size_t mark();
    // The control transfers seen from mark on, in the order submitted.
    std::vector<ControlTransfer> since(std::size_t mark);
    // usbmon's clock now (CLOCK_MONOTONIC in microseconds, seconds taken
    // modulo 4096 as usbmon takes them).
    static std::int64_t nowUs();

private:
    void run();
    void take(const std::string& line);

    int monitorFd_ = -1;
    int stopFds_[2] = {-1, -1};  // a pipe: written to end the reader
    std::thread reader_;

    std::mutex mutex_;
    std::vector<ControlTransfer> transfers_;
};
