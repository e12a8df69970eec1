#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What reaches the USB bus, from the guest kernel's usbmon (its text
// interface in debugfs): every control transfer on every bus, with the
// moments it was submitted and completed. The rigs use it to see which
// requests a driver sent for a switch: what the device on the far end got.

// One control transfer (endpoint 0).
struct ControlTransfer {
    std::string tag;  // usbmon's URB tag, which pairs submission and completion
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

class UsbMonitor {
public:
    // Starts reading usbmon's text for all buses (debugfs must be mounted,
    // usbmon loaded); throws when it cannot. The reader runs until the
    // process ends.
    UsbMonitor();

    // The number of control transfers seen so far: a mark for since().
    std::size_t mark();
    // The control transfers seen from mark on, in the order submitted.
    std::vector<ControlTransfer> since(std::size_t mark);
    // usbmon's clock now (CLOCK_MONOTONIC in microseconds, seconds taken
    // modulo 4096 as usbmon takes them).
    static std::int64_t nowUs();

private:
    void run(int fd);
    void take(const std::string& line);

    std::mutex mutex_;
    std::vector<ControlTransfer> transfers_;
};
