#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "errors.h"
#include "line_device.h"
#include "port_link.h"

namespace port {

// The device thread's whole life: opens, serves switches and reads, watches
// for loss, reopens, and closes the device when asked to stop.
void runDeviceThread(std::shared_ptr<PortLink> link);

// The thread that owns one opened device: nothing the caller's thread does
// ever waits on it. Its parts, each in a file of its own:
//   device_thread.cpp  the loop: requests, the baseline's word from the caller's reads, waits
//   device_open.cpp    opening, and opening again after a loss
//   device_lines.cpp   switches, status reads, and the wait in the driver
//   device_answers.cpp switches a device answers later (a remote port)
//   device_loss.cpp    a hang-up or a gone-error, the loss, the close
class DeviceThread {
public:
    explicit DeviceThread(std::shared_ptr<PortLink> link) : owner_(std::move(link)), l_(*owner_) {}
    void run();

private:
    using Clock = std::chrono::steady_clock;

    // A missing or lost device is looked for this often.
    static constexpr Clock::duration kReopenInterval = std::chrono::milliseconds(500);
    // The longest pause between reads of a device that cannot report its lines.
    static constexpr Clock::duration kLongestBackoff = std::chrono::milliseconds(100);
    // While the driver's wait watches the inputs: how long the read schedule
    // goes on after the open, after each wake and after each switch, for a
    // change that came before the wait was entered (again), which wakes no
    // wait; and how often inputs with an edge that wakes no wait are read.
    static constexpr Clock::duration kSettle = std::chrono::milliseconds(10);
    static constexpr Clock::duration kSlowRead = std::chrono::milliseconds(125);
    // A device read as soon as its reports arrive is read on a schedule only
    // for its liveness (a remote port's heartbeat and answer waits).
    static constexpr Clock::duration kReadableSchedule = std::chrono::milliseconds(100);
    // How long the close waits for the answers to the close sequence.
    static constexpr Clock::duration kLastAnswersWait = std::chrono::seconds(2);

    // The loop.
    bool serveRequests();
    void takeCallerWord();
    void wait();
    std::optional<Clock::time_point> wakeAt() const;
    template <typename Call>
    int deviceCall(Call call);

    // Opening.
    void tryOpen();
    LineBits outputsCommandedOff() const;
    void openFailed(const OpenFailure& failure);
    void awaitHolder(const OpenFailure& failure);
    void awaitServer(const OpenFailure& failure);
    std::optional<LineStatus> readFirst(LineDevice& device);
    bool driveCommandedLevels(std::vector<SwitchRequest>& driven);
    void publishOpen(const LineStatus& first, const std::vector<SwitchRequest>& driven);
    void waitForDevice();

    // Switches and reads.
    void makeSwitch(Line line, bool on);
    void makeBothSwitch(bool dtr, bool rts);
    void noteSwitch(Line line, int error);
    void readAfterSwitch();
    void readStatus();
    Clock::time_point nextReadAfter(Clock::time_point now) const;
    void startWatching();
    void takeInputWake();
    void collectInputWake();
    void endWaitIfOver();
    void answering(bool answers);
    void beginLaterSwitch(Line line, bool on);
    void takeAnswers();
    void awaitLastAnswers();

    // Loss and close.
    void hungUp();
    void lose(int error);
    void closeDevice();

    void sayOnce(const std::string& line);

    std::shared_ptr<PortLink> owner_;
    PortLink& l_;
    std::unique_ptr<LineDevice> device_;
    dev_t deviceNumber_ = 0;
    std::string openText_;
    std::array<std::optional<bool>, kOutputCount> commanded_{};  // by outputIndex
    // The outputs by when they were last commanded, the latest last: the
    // order a device that opens later is given their levels in.
    std::array<Line, kOutputCount> commandOrder_ = kOutputs;
    bool lost_ = false;
    bool gaveUp_ = false;
    bool awaitingHolder_ = false;  // in use by a program a lock file names
    // The status reads are made here: always, but in the benchmarks' baseline
    // (which reads on the caller's thread) for a remote port only.
    bool readsHere_ = false;
    bool watching_ = false;          // the driver's wait watches the inputs
    std::optional<Moment> wokenAt_;  // the wake the next read is made for
    int waitError_ = 0;              // why the driver's wait ended, not acted on yet
    Clock::time_point settleUntil_{};
    Clock::time_point nextAttempt_{};
    Clock::time_point nextRead_{};
    Clock::duration readPause_ = std::chrono::milliseconds(1);
    std::set<std::string> said_;
};

// A call into the driver, timed, so that the caller's thread can tell when
// the device has stopped answering.
template <typename Call>
int DeviceThread::deviceCall(Call call) {
    l_.callStarting();
    const int error = call();
    // ETIMEDOUT is a device that did not answer (a remote port's server): a
    // call that came back with it must not put the port back to open.
    l_.callEnded(!meansDeviceGone(error) && error != ETIMEDOUT, openText_);
    return error;
}

}  // namespace port
