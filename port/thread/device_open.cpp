// Opening the device, the first time and again after a loss: the first
// reading, the commanded levels driven again, and what the caller sees
// published in the order it relies on.
#include "device_factory.h"
#include "device_thread.h"
#include "held_devices.h"
#include "port_claim.h"
#include "rfc2217_backoff.h"
#include "tracked_calls.h"
#include "user_messages.h"
#include "words.h"

namespace port {

void DeviceThread::tryOpen() {
    nextAttempt_ = Clock::now() + kReopenInterval;
    // Held by a program its lock file names: only the lock folder is read
    // until that program has ended, since each open would raise DTR and RTS
    // on the port under it.
    if (awaitingHolder_ && PortClaim::announcedAsTaken(l_.path)) return;
    OpenFailure failure;
    std::unique_ptr<LineDevice> device =
        openDevice(l_.path, l_.settings, outputsCommandedOff(), &failure);
    if (!device) return openFailed(failure);
    // The change counts start afresh with this device; whether it keeps
    // counts is learnt from its first answer.
    l_.changes->deviceOpened(device->riCounting());
    const std::optional<LineStatus> first = readFirst(*device);
    if (!first) return waitForDevice();  // gone again at once
    device_ = std::move(device);
    deviceNumber_ = device_->deviceNumber();
    if (deviceNumber_) holdDevice(deviceNumber_, owner_);
    std::vector<SwitchRequest> driven;
    if (!driveCommandedLevels(driven)) {
        closeDevice();
        return waitForDevice();
    }
    publishOpen(*first, driven);
}

// DTR and RTS where no level but off has been asked for: before the first
// switch the start sequence turns them off, and a device back after a loss
// gets the levels commanded before it. Lowered at once, they do not stay
// raised by the open for as long as the settings and the first read take.
LineBits DeviceThread::outputsCommandedOff() const {
    LineBits off = 0;
    for (const Line line : {Line::Dtr, Line::Rts})
        if (!commanded_[outputIndex(line)].value_or(false)) off |= bitOf(line);
    return off;
}

void DeviceThread::openFailed(const OpenFailure& failure) {
    if (lost_) return;  // looked for again, silently, until it is back
    const bool comesLater = failure.kind == OpenFailure::Absent ||
                            (failure.device && heldByThreadLeftBehind(failure.device));
    if (failure.kind == OpenFailure::Unreachable) return awaitServer(failure);
    if (comesLater) return waitForDevice();
    if (failure.holderAnnounced) return awaitHolder(failure);
    const std::string text =
        sentence(words("%s: cannot open %s: %s"), l_.portName, l_.shownPath, failure.reason);
    tellUser(text);
    l_.changeState(PortState::Failed, text);
    gaveUp_ = true;
    l_.answerOpen();
}

// In use by a program a lock file names: tried again once that program has
// ended (tryOpen). A holder that only the open itself revealed (flock, the
// tty's exclusive mode) is not: probing it would mean opening its port again
// and again.
void DeviceThread::awaitHolder(const OpenFailure& failure) {
    awaitingHolder_ = true;
    const std::string text =
        sentence(words("%s: cannot open %s: %s; it opens by itself once that program has ended"),
                 l_.portName, l_.shownPath, failure.reason);
    if (l_.text() != text) {
        tellUser(text);
        l_.changeState(PortState::Failed, text);
    }
    l_.answerOpen();
}

// A remote port's server that could not be reached: tried again, each
// connection paced by the last ones (rfc2217_backoff.h). Said once, as what
// happened, which is true whether or not the caller waits for it to come;
// the state's text adds that it is tried again.
void DeviceThread::awaitServer(const OpenFailure& failure) {
    sayOnce(sentence(words("%s: cannot reach %s: %s"), l_.portName, l_.shownPath, failure.reason));
    const int seconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(ReconnectPacing::kLongestPause).count());
    const std::string text =
        sentence(words("%s: cannot reach %s: %s — trying again at least every %d s"), l_.portName,
                 l_.shownPath, failure.reason, seconds);
    if (l_.text() != text) l_.changeState(PortState::Waiting, text);
    l_.answerOpen();
}

// The first reading. On the first open it feeds the change counts, which
// start from it, so a switch made before the next reading counts; a device
// back after a loss is only read, so that the reads that follow compare with
// the levels before the loss. Nothing is published yet: the state comes
// first. None when the device is gone again at once.
std::optional<LineStatus> DeviceThread::readFirst(LineDevice& device) {
    LineStatus first;
    const int error = deviceCall([&] {
        first = lost_ ? device.readStatus() : readTracked(l_, device, Publish::Nothing);
        return first.error;
    });
    if (meansDeviceGone(error)) return std::nullopt;
    return first;
}

// The levels commanded so far, in the order they were commanded: the start
// sequence of a device that was not there yet or was in use, or the levels
// of one that was pulled out. A device that takes them only in part is
// closed and tried again later (false); one that cannot switch a line at all
// (no break on a CDC-ACM adapter) keeps it said, as closing and opening
// again would only pulse its other lines. Their changes are queued once the
// port is open: no read comes between, as reads start only then, and the
// levels they announce read as they are only in an open port.
bool DeviceThread::driveCommandedLevels(std::vector<SwitchRequest>& driven) {
    for (const Line line : commandOrder_) {
        const std::size_t index = outputIndex(line);
        if (!commanded_[index]) continue;
        const bool on = *commanded_[index];
        const int result = deviceCall([&] { return device_->setOutput(line, on); });
        if (result != 0 && !meansCannotSwitch(result)) return false;
        if (result == 0) {
            l_.levels[index].store(on ? 1 : 0);
            driven.push_back({line, on});
        }
        noteSwitch(line, result);
    }
    return true;
}

// In the order a caller relies on: the state (and "device back" said), then
// the first reading, then the changes that announce them; the reads that
// follow (in the benchmarks' baseline the caller's own) only after all of
// that.
void DeviceThread::publishOpen(const LineStatus& first, const std::vector<SwitchRequest>& driven) {
    const bool back = lost_;
    // The caller's thread never reads the device: a status read that was
    // quick a thousand times can block in the driver the next time (a USB
    // transfer lost, a driver holding its lock), and a read in flight on the
    // caller's thread would freeze the window for as long. Only the
    // benchmarks' baseline (OnCallerThread) offers the device to the caller;
    // otherwise nothing ever offers it, so CallerReads::read finds no device
    // and a read on the caller's thread is impossible by construction. A
    // remote port's reads keep its connection: they stay here always.
    readsHere_ = l_.reading == StatusReading::OnDeviceThread || device_->readsOnDeviceThread();
    readPause_ = l_.readInterval();
    nextRead_ = Clock::now() + readPause_;
    startWatching();
    openText_ = l_.portName + " " + device_->shownName() + " · " + l_.settings.describe();
    if (back) l_.noteDeviceBack();
    l_.noteDriver({device_->driverName(), device_->inputsNotReported()});
    l_.changeState(PortState::Open, openText_);
    if (back) tellUser(sentence(words("%s: device back"), l_.portName));
    // Readings only now: an input that reads again was said to be back.
    l_.inputs.store(first.error ? kUnavailable : first.inputs);
    for (const SwitchRequest& each : driven) l_.changes->switched(numberOf(each.line), each.on);
    if (back) l_.changes->back();
    if (!readsHere_) l_.callerReads.offer(*device_);
    lost_ = false;
    awaitingHolder_ = false;
    l_.answerOpen();
}

// Looked for again in a while; said once, unless it was open before and is
// lost, which was said already.
void DeviceThread::waitForDevice() {
    if (!lost_ && l_.state() != PortState::Waiting) {
        const std::string text = sentence(words("%s: no such device %s — waiting for it to appear"),
                                          l_.portName, l_.shownPath);
        sayOnce(text);
        l_.changeState(PortState::Waiting, text);
    }
    l_.answerOpen();
}

}  // namespace port
