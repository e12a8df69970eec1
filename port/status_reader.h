#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "line_device.h"

namespace port {

// Where a device's input lines are read.
enum class StatusReading {
    InBackground,   // by a StatusReader: a line read never waits on the device
    OnCallerThread  // one status read per line read, as a plain poll does
};

// Keeps the latest levels of a device's input lines on a thread of its own, so
// that a caller polling every millisecond never waits on the device: on a USB
// adapter one status read is a control transfer of one to two milliseconds.
// One status read serves all four lines; the state handed out is never older
// than one interval plus one status read.
//
// It polls rather than waiting in TIOCMIWAIT: ptys do not support that wait,
// ftdi_sio hears of a line change only with its next bulk-in packet (every
// 16 ms at the default latency timer), and closing the port does not end it.
// The price of polling is a wake-up a millisecond, some 25 µs of CPU each on
// a virtual machine; a condition variable rather than a sleep lets a stop
// cut short any pause, even a 100 ms back-off, in about 0.1 ms.
class StatusReader {
public:
    // Fills the lines and returns 0, or returns the errno of the failed read.
    using ReadStatus = std::function<int(InputLines&)>;

    static constexpr auto kInterval = std::chrono::milliseconds(1);
    // A device that cannot report its lines at all (a plain pty) is asked
    // again less and less often, up to this, rather than a thousand times a
    // second.
    static constexpr auto kLongestBackoff = std::chrono::milliseconds(100);

    // Reads once on the caller's thread, so the first answer is already a
    // reading, then starts the thread. The read must stay callable until this
    // object is destroyed.
    explicit StatusReader(ReadStatus read);
    // Stops the thread and waits for it: after this the read is not called
    // again, so the device may be closed.
    ~StatusReader();

    StatusReader(const StatusReader&) = delete;
    StatusReader& operator=(const StatusReader&) = delete;

    // The result of the latest status read: 0 and the lines, or its errno.
    // After an error that means the device is gone the thread has ended and
    // this error stays.
    int latest(InputLines& lines) const;

private:
    void run(std::stop_token stop);
    void publish(int error, const InputLines& lines);

    ReadStatus read_;
    // Lines in the low bits, the errno above them: one atomic word, so a
    // caller never sees the lines of one read with the error of another.
    std::atomic<std::uint32_t> state_{0};
    std::mutex sleepMutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;  // last: started after everything it uses exists
};

}  // namespace port
