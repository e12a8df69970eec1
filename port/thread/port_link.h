#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "change_feed.h"
#include "clock.h"
#include "line_device.h"
#include "port.h"
#include "port_settings.h"

namespace port {

// Where a device's input lines are read.
enum class StatusReading {
    // On the caller's thread while a status read costs microseconds (a pty,
    // a built-in UART, adapters that keep their lines cached), which spares a
    // thread waking every millisecond; on the device's thread every
    // millisecond once a read is slow (adapters that ask the device over USB),
    // so that a line read never waits on the device.
    Adaptive,
    // One status read on the caller's thread per line read, as a plain poll
    // does: the baseline the benchmarks compare against.
    OnCallerThread
};

// The states, with the values PORTSTATE gives them.
enum class PortState : std::int32_t {
    Closed = PORT_CLOSED,
    Opening = PORT_OPENING,
    Open = PORT_OPEN,
    Failed = PORT_FAILED,
    Waiting = PORT_WAITING,
    Lost = PORT_LOST,
    NotAnswering = PORT_NOT_ANSWERING
};

// What the caller's thread and the thread that owns one opened device share.
// The caller hands switches over and reads levels, inputs and the state; the
// device thread does everything that touches the device. Held by both through
// a shared_ptr, so a device thread that is stuck in the driver can be left
// behind and end on its own whenever the driver lets it.
struct PortLink {
    PortLink(const PortSettings& settings, std::string path, StatusReading reading,
             std::shared_ptr<std::atomic<std::uint32_t>> serial);
    ~PortLink();

    // Wakes the device thread from its wait.
    void wake() const;
    // Sets the state and its text (both under mutex) and tells pollers.
    void setState(PortState state, std::string text);
    // The whole text: the state's own text followed by the latest switch that
    // failed, or by "device back". Under mutex.
    std::string fullText() const;

    const PortSettings settings;
    const std::string path;       // exactly as given: opened as it is
    const std::string shownPath;  // printable
    const std::string portName;   // "COM1"
    const StatusReading reading;
    // How far apart status reads are: 1 ms, or what PORT_READ_INTERVAL_MS
    // asks for (tests that need pulses to fall between two reads).
    const std::chrono::nanoseconds readInterval;
    const int wakeFd;  // eventfd: switches queued, stop asked, inline read trouble

    struct Switch {
        Line line;
        bool on;
    };

    // Guarded by mutex.
    mutable std::mutex mutex;
    std::condition_variable answered;  // open answered, a switch made, thread finished
    std::deque<Switch> switches;
    std::uint64_t switchesQueued = 0;
    std::atomic<std::uint64_t> switchesMade{0};  // written under mutex
    bool stop = false;
    bool openAnswered = false;
    bool finished = false;
    std::string stateText;
    std::array<std::string, kOutputCount> switchFailure;  // by outputIndex, "" when it last worked
    int latestFailure = -1;                               // the outputIndex whose failure is shown
    bool deviceBack = false;                              // " · device back" until the next switch
    std::int64_t flaggedBusyNs = 0;                       // the stuck call already reported

    std::shared_ptr<std::atomic<std::uint32_t>> serial;  // changes with state or text
    // Change counts and events of this port; set before the device thread
    // starts. Every status read goes through readTracked.
    std::shared_ptr<ChangeFeed> changes;
    std::atomic<PortState> state{PortState::Opening};
    std::array<std::atomic<std::int32_t>, kOutputCount> levels{-1, -1, -1};  // by outputIndex
    // The inputs that are on, or kUnavailable when there is no reading.
    std::atomic<LineBits> inputs{kUnavailable};
    // When the device call now in flight started (CLOCK_MONOTONIC ns), 0 if none.
    std::atomic<std::int64_t> busySinceNs{0};
    std::atomic<bool> abandoned{false};

    // Reads on the caller's thread: the device, while it may be read there,
    // and how many callers are inside a read. The device thread withdraws the
    // device and waits for the count to drop before closing it.
    std::atomic<LineDevice*> inlineDevice{nullptr};
    std::atomic<int> inlineReaders{0};
    std::atomic<int> inlineError{0};         // a gone-error a caller's read met
    std::atomic<bool> inlineTooSlow{false};  // a caller's read took too long
};

// A switch of device that queues its change once made, before any read
// that could see what it drives; the level is published before the change.
inline int switchTracked(PortLink& link, LineDevice& device, Line line, bool on) {
    return link.changes->switchOutput(
        [&] {
            const int error = device.setOutput(line, on);
            if (error == 0) link.levels[outputIndex(line)].store(on ? 1 : 0);
            return error;
        },
        numberOf(line), on);
}

// A status read of device that also feeds the port's change counts: the
// driver's edge counts first, then the levels. Unless told not to, the
// reading is published before the changes it shows are queued, so a caller
// who takes such a change reads what it announced.
inline LineStatus readTracked(PortLink& link, LineDevice& device, bool publish = true) {
    LineStatus status;
    LineBits inputs = 0;
    status.error =
        link.changes->read([&](auto& counts) { return device.readCounts(counts); },
                           [&](LineBits& levels) {
                               status = device.readStatus();
                               levels = status.inputs;
                               if (publish)
                                   link.inputs.store(status.error ? kUnavailable : status.inputs);
                               return status.error;
                           },
                           inputs);
    return status;
}

// The device thread's whole life: opens, serves switches and reads, watches
// for loss, reopens, and closes the device when asked to stop.
void runDeviceThread(std::shared_ptr<PortLink> link);

}  // namespace port
