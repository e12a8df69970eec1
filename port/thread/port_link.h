#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "caller_reads.h"
#include "change_feed.h"
#include "lines.h"
#include "port.h"
#include "port_settings.h"

namespace port {

// Where a device's input lines are read.
enum class StatusReading {
    // On the device's thread every read interval, whatever a read costs: a
    // read that was quick a thousand times can block in the driver the next
    // time, and the caller's thread must never wait on the device. The
    // library reads so.
    OnDeviceThread,
    // One status read on the caller's thread per line read, as a plain poll
    // does: only the benchmarks' baseline build (bench/CMakeLists.txt) reads
    // so, to measure what reading on the device thread gains.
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

// A switch the caller asked for.
struct SwitchRequest {
    Line line;
    bool on;
    // Set: RTS to this level in the same call as DTR (line) to on.
    std::optional<bool> rtsToo = std::nullopt;
};

// What the caller's thread and the thread that owns one opened device share.
// The caller hands switches over and reads levels, inputs and the state; the
// device thread does everything that touches the device. Held by both through
// a shared_ptr, so a device thread that is stuck in the driver can be left
// behind and end on its own whenever the driver lets it.
//
// Three sections, each with one rule: what is fixed at construction, read
// by either thread as it is; what the device thread publishes as atomics,
// read by either thread without a lock; and what lives under the mutex (the
// requests, the answers, the state's text), reached only through the
// functions here.
class PortLink {
public:
    using Clock = std::chrono::steady_clock;
    // A device call in flight for longer than this: the device is not answering.
    static constexpr auto kNotAnsweringAfter = std::chrono::milliseconds(50);

    PortLink(const PortSettings& settings, std::string path, StatusReading reading,
             std::shared_ptr<ChangeFeed> changes,
             std::shared_ptr<std::atomic<std::uint32_t>> serial);
    ~PortLink();
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // ---- Fixed at construction.

    const PortSettings settings;
    const std::string path;       // exactly as given: opened as it is
    const std::string shownPath;  // printable
    const std::string portName;   // "COM1"
    const StatusReading reading;
    // What PORT_READ_INTERVAL_MS asks for, if anything: status reads that far
    // apart, for tests that need pulses to fall between two reads.
    const std::optional<std::chrono::nanoseconds> askedReadInterval;
    // How far apart the device thread's status reads are: 1 ms, or as asked.
    std::chrono::nanoseconds readInterval() const {
        return askedReadInterval.value_or(std::chrono::milliseconds(1));
    }
    // Change counts and events of this port. Every status read goes through
    // readTracked, every switch through switchTracked.
    const std::shared_ptr<ChangeFeed> changes;

    // ---- Read without a lock: published by whichever thread learnt them.
    // Whatever a change event announces is published here before the event
    // is queued.

    // Written only through changeState.
    PortState state() const { return state_.load(); }
    // By outputIndex: 1 or 0 as the last switch that reached the line left
    // it (device thread), kept while the next is under way; -1 before the
    // first, or when one failed.
    std::array<std::atomic<std::int32_t>, kOutputCount> levels{-1, -1, -1};
    // The inputs that are on, or kUnavailable when there is no reading: from
    // the device thread's reads (readTracked), or the caller's in the
    // benchmarks' baseline.
    std::atomic<LineBits> inputs{kUnavailable};
    // Set by the caller when it leaves a stuck device thread behind.
    std::atomic<bool> abandoned{false};
    // The device while it may be read on the caller's thread: in the
    // benchmarks' baseline only.
    CallerReads callerReads;

    // ---- The state and its text.

    // The one writer of the state and its text, for both threads: the two
    // change together under the mutex, and pollers are told. With onlyFrom,
    // only a port in that state changes, checked in the same step. Whether
    // it changed.
    bool changeState(PortState to, std::string text, std::optional<PortState> onlyFrom = {});
    // The whole text: the state's own text followed by the latest switch
    // that failed, or by "device back".
    std::string text() const;
    // What follows an open port's text: a switch that worked clears its
    // line's failure and "device back"; one that failed is shown.
    void noteSwitchWorked(std::size_t index);
    void noteSwitchFailed(std::size_t index, std::string failure);
    void noteDeviceBack();
    void clearNotes();

    // ---- What the device's driver can report, learnt at each open.

    struct DriverFacts {
        std::string driver;        // as sysfs names it, printable; "" when none
        LineBits notReported = 0;  // inputs it cannot report
    };
    // Device thread: before the state says open.
    void noteDriver(DriverFacts facts);
    DriverFacts driver() const;

    // ---- Device calls, timed, so that the caller can tell when the device
    // has stopped answering.

    // Device thread: around each call into the driver. A call that answers
    // after all puts a port that was flagged not answering back to open,
    // with openText.
    void callStarting();
    void callEnded(bool answered, const std::string& openText);
    // Caller: whether a device call has been in flight for longer than
    // kNotAnsweringAfter. The first time for an open port, its state becomes
    // NotAnswering and flagged is that state's text, for the user.
    bool notAnswering(std::string& flagged);

    // ---- Requests from the caller's thread, answers from the device thread.

    // Caller: queues a switch and wakes the device thread; the ticket tells
    // when it is made.
    std::uint64_t queueSwitch(SwitchRequest request);
    bool switchMade(std::uint64_t ticket) const { return switchesMade_.load() >= ticket; }
    // Caller: the device thread's answer to the first open (opened, failed,
    // waiting), within wait; whether it came.
    bool awaitOpenAnswer(Clock::duration wait);
    // Caller: asks the device thread to make the switches queued, close and
    // end; whether it did within wait.
    bool stop(Clock::duration wait);

    struct Requests {
        std::deque<SwitchRequest> switches;
        bool stop = false;
    };
    // Device thread: takes what was asked, and tells of each switch made.
    Requests takeRequests();
    void switchDone() { switchesMade_.fetch_add(1); }
    void answerOpen();
    void finished();

    // The eventfd that wakes the device thread: switches queued, stop asked,
    // a caller's read that found the device gone (the benchmarks' baseline).
    void wake() const;
    int wakeDescriptor() const { return wakeFd_; }
    void takeWake() const;

private:
    bool changeStateLocked(PortState to, std::string text, std::optional<PortState> onlyFrom);

    const int wakeFd_;
    const std::shared_ptr<std::atomic<std::uint32_t>> serial_;  // changes with state or text
    std::atomic<PortState> state_{PortState::Opening};
    // When the device call now in flight started (CLOCK_MONOTONIC ns), 0 if none.
    std::atomic<std::int64_t> busySinceNs_{0};
    std::atomic<std::uint64_t> switchesMade_{0};

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable answered_;  // open answered, thread finished
    std::deque<SwitchRequest> switches_;
    std::uint64_t switchesQueued_ = 0;
    bool stop_ = false;
    bool openAnswered_ = false;
    bool finished_ = false;
    std::string stateText_;
    std::array<std::string, kOutputCount> switchFailure_;  // by outputIndex, "" when it last worked
    int latestFailure_ = -1;                               // the outputIndex whose failure is shown
    bool deviceBack_ = false;  // " · device back" until the next switch
    DriverFacts driver_;
};

}  // namespace port
