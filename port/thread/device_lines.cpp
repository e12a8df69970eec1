// Switches and status reads of an open device.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "device_thread.h"
#include "tracked_calls.h"
#include "user_messages.h"
#include "words.h"

namespace port {
namespace {

// Why a device that is there did not switch an output, in words a user can
// act on; none for an error that is not such a refusal.
std::optional<std::string> cannotSwitchWords(Line line, int error) {
    if (error == ENOTTY || error == EINVAL) return words("this device has no modem control lines");
    // A CDC-ACM adapter whose device does not offer the class's break request.
    if (error == EOPNOTSUPP && line == Line::Txd) return words("this adapter cannot send a break");
    if (error == EOPNOTSUPP)
        return sentence(words("this adapter cannot switch %s"), std::string(nameOf(line)));
    return std::nullopt;
}

}  // namespace

void DeviceThread::makeSwitch(Line line, bool on) {
    commanded_[outputIndex(line)] = on;
    std::stable_partition(commandOrder_.begin(), commandOrder_.end(),
                          [line](Line each) { return each != line; });
    if (!device_) {
        l_.levels[outputIndex(line)].store(-1);
        return;
    }
    if (device_->answersSwitchesLater()) return beginLaterSwitch(line, on);
    noteSwitch(line, deviceCall([&] { return switchTracked(l_, *device_, line, on); }));
    if (device_ && watching_) readAfterSwitch();
}

// DTR and RTS in one call; a failure is each line's.
void DeviceThread::makeBothSwitch(bool dtr, bool rts) {
    commanded_[outputIndex(Line::Dtr)] = dtr;
    commanded_[outputIndex(Line::Rts)] = rts;
    if (!device_) {
        l_.levels[outputIndex(Line::Dtr)].store(-1);
        l_.levels[outputIndex(Line::Rts)].store(-1);
        return;
    }
    if (device_->answersSwitchesLater()) {
        // No server makes both in one request: one after the other.
        beginLaterSwitch(Line::Dtr, dtr);
        if (device_) beginLaterSwitch(Line::Rts, rts);
        return;
    }
    const int error = deviceCall([&] { return switchBothTracked(l_, *device_, dtr, rts); });
    noteSwitch(Line::Dtr, error);
    if (device_) noteSwitch(Line::Rts, error);
    if (device_ && watching_) readAfterSwitch();
}

// A switch often drives an input (a loopback plug, the board under test), and
// not every way it comes back wakes the driver's wait: QEMU's 16550 in its
// own loopback, say, shows the levels in its modem-status register without
// an interrupt. So the inputs are read at once after a switch, and on the
// schedule for a while.
void DeviceThread::readAfterSwitch() {
    const Clock::time_point now = Clock::now();
    settleUntil_ = std::max(settleUntil_, now + kSettle);
    nextRead_ = now;
}

// What follows the open text after a switch: the failure, said once, when
// it did not reach its line. The level it reached was published with the
// switch, before the change that announces it is queued.
void DeviceThread::noteSwitch(Line line, int error) {
    const auto index = outputIndex(line);
    if (error == 0) return l_.noteSwitchWorked(index);
    l_.levels[index].store(-1);
    if (meansDeviceGone(error)) return lose(error);
    const std::string failure =
        sentence(words("%s not switched: %s"), std::string(nameOf(line)),
                 cannotSwitchWords(line, error).value_or(errorWords(error)));
    sayOnce(l_.portName + ": " + failure);
    l_.noteSwitchFailed(index, failure);
}

// A read the driver's wait woke for, or one on the schedule: either takes
// the stamp of a wake that came while the read was made, as the change that
// woke it was most likely read by it. While the wait watches, the reads are
// few and each reads the counts too: the edges between two wakes come from
// them, whatever came between the counts and the levels of a slow read.
void DeviceThread::readStatus() {
    const bool countsNow = watching_ || wokenAt_.has_value();
    const auto wakeStamp = [&] {
        collectInputWake();
        return std::exchange(wokenAt_, std::nullopt);
    };
    const int error = deviceCall(
        [&] { return readTracked(l_, *device_, Publish::Reading, countsNow, wakeStamp).error; });
    if (meansDeviceGone(error)) return lose(error);
    if (device_->readsOnDeviceThread()) answering(error != ETIMEDOUT);
    // A device that cannot report its lines (a plain pty) is asked less and
    // less often rather than a thousand times a second; a remote port that
    // has no report yet or is not answering is not such a device.
    const bool cannotReport = error && error != EAGAIN && error != ETIMEDOUT;
    const bool readsWhenReadable = device_->wakesWhenReadable() && !l_.askedReadInterval;
    readPause_ = cannotReport        ? std::min<Clock::duration>(readPause_ * 2, kLongestBackoff)
                 : readsWhenReadable ? kReadableSchedule
                                     : Clock::duration(l_.readInterval());
    nextRead_ = nextReadAfter(Clock::now());
    endWaitIfOver();
    if (device_ && device_->answersSwitchesLater()) takeAnswers();
}

// On the read schedule, unless the driver's wait watches the inputs and has
// settled: then only inputs that wake no wait are read, slowly, and the
// thread sleeps until the next wake.
DeviceThread::Clock::time_point DeviceThread::nextReadAfter(Clock::time_point now) const {
    const Clock::time_point scheduled = now + readPause_;
    if (!watching_ || scheduled < settleUntil_) return scheduled;
    return device_->inputsReadSlowly() ? now + kSlowRead : Clock::time_point::max();
}

// Once the port is open: the inputs watched by the driver's wait where it
// has one, read on the schedule meanwhile and until the wait settles. Not
// for the benchmarks' baseline, which reads on the caller's thread, nor
// where PORT_READ_INTERVAL_MS asks for reads that far apart.
void DeviceThread::startWatching() {
    watching_ = readsHere_ && !l_.askedReadInterval && device_->watchInputs();
    settleUntil_ = Clock::now() + kSettle;
}

// The wait woke: the lines are read at once for the changes of that moment.
void DeviceThread::takeInputWake() {
    collectInputWake();
    if (wokenAt_ || waitError_) nextRead_ = Clock::now();
    endWaitIfOver();
}

// What the driver's wait left: the stamp of its last wake (edge_counts.cpp
// says why not the first), after which the schedule goes on for a while
// (kSettle), or the end of the wait.
void DeviceThread::collectInputWake() {
    if (!watching_) return;
    const LineDevice::InputWake wake = device_->takeWake();
    if (wake.at) wokenAt_ = wake.at;
    if (wake.at) settleUntil_ = Clock::now() + kSettle;
    if (wake.error) waitError_ = wake.error;
}

// A wait that ended is either a driver that cannot wait (the schedule from
// now on) or a device that has gone.
void DeviceThread::endWaitIfOver() {
    const int error = std::exchange(waitError_, 0);
    if (!error) return;
    watching_ = false;
    if (meansDeviceGone(error)) hungUp();
}

// A device that tells itself whether it answers (a remote port, whose reads
// do not wait on its server): not answering is said once per spell, and the
// port is open again once it answers.
void DeviceThread::answering(bool answers) {
    if (answers) {
        l_.changeState(PortState::Open, openText_, PortState::NotAnswering);
        return;
    }
    const std::string text =
        sentence(words("%s: device not answering: %s"), l_.portName, l_.shownPath);
    if (l_.changeState(PortState::NotAnswering, text, PortState::Open)) tellUser(text);
}

}  // namespace port
