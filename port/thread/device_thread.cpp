// The thread that owns one opened device: nothing the caller's thread does
// ever waits on it.
#include "device_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>

#include "device_factory.h"
#include "held_devices.h"
#include "tracked_calls.h"
#include "user_messages.h"

namespace port {
namespace {

// This thread's own timer slack, so that its 1 ms pauses end on time whatever
// the slack of the thread that opened the port.
constexpr unsigned long kTimerSlackNs = 10000;

}  // namespace

void runDeviceThread(std::shared_ptr<PortLink> link) { DeviceThread(std::move(link)).run(); }

void DeviceThread::run() {
    ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
    ::pthread_setname_np(::pthread_self(), "port-device");
    while (serveRequests()) {
        takeCallerWord();
        if (!device_ && !gaveUp_ && Clock::now() >= nextAttempt_) tryOpen();
        if (device_ && background_ && Clock::now() >= nextRead_) readStatus();
        wait();
    }
    closeDevice();
    l_.finished();
}

// Makes the switches asked for, in their order; false once a stop was asked.
// The switches queued before a stop are made first: the close sequence.
bool DeviceThread::serveRequests() {
    const PortLink::Requests requests = l_.takeRequests();
    for (const SwitchRequest& each : requests.switches) {
        makeSwitch(each.line, each.on);
        l_.switchDone();
    }
    return !requests.stop;
}

// What the caller's reads met: the device gone, or a read too slow to be
// made on the caller's thread.
void DeviceThread::takeCallerWord() {
    if (const int error = l_.callerReads.takeGone(); error && device_) lose(error);
    if (l_.callerReads.takeTooSlow() && device_ && !background_) readHereFromNowOn();
}

// When the loop has something to do without being woken: the next status
// read, or the next look for the device. None: only when woken.
std::optional<DeviceThread::Clock::time_point> DeviceThread::wakeAt() const {
    if (device_ && background_) return nextRead_;
    if (!device_ && !gaveUp_) return nextAttempt_;
    return std::nullopt;
}

// Until there is something to do: a switch or a stop (the eventfd), the
// device hanging up, the next status read, the next look for the device.
void DeviceThread::wait() {
    const std::optional<Clock::time_point> until = wakeAt();
    pollfd fds[2] = {{l_.wakeDescriptor(), POLLIN, 0},
                     {device_ ? device_->descriptor() : -1, 0, 0}};
    timespec timeout{};
    if (until) {
        const auto left = std::max<Clock::duration>(*until - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    if (::ppoll(fds, 2, until ? &timeout : nullptr, nullptr) <= 0) return;
    if (fds[0].revents & POLLIN) l_.takeWake();
    if (device_ && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) hungUp();
}

void DeviceThread::sayOnce(const std::string& line) {
    if (said_.insert(line).second) tellUser(line);
}

void DeviceThread::tryOpen() {
    nextAttempt_ = Clock::now() + kReopenInterval;
    OpenFailure failure;
    std::unique_ptr<LineDevice> device = openDevice(l_.path, l_.settings, &failure);
    if (!device) return openFailed(failure);
    // The change counts start afresh with this device; whether it keeps
    // counts is learnt from its first answer.
    l_.changes->deviceOpened(device->riCounting());
    const std::optional<FirstReading> first = readFirst(*device);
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

void DeviceThread::openFailed(const OpenFailure& failure) {
    if (lost_) return;  // looked for again, silently, until it is back
    const bool comesLater = failure.kind == OpenFailure::Absent ||
                            (failure.device && heldByThreadLeftBehind(failure.device));
    if (comesLater) return waitForDevice();
    const std::string text = l_.portName + ": cannot open " + l_.shownPath + ": " + failure.reason;
    tellUser(text);
    l_.changeState(PortState::Failed, text);
    gaveUp_ = true;
    l_.answerOpen();
}

// The first readings, timed: they tell where the reads are best made. The
// quickest of up to three counts, so that a thread the scheduler held back
// once does not make a quick device look slow. On the first open they feed
// the change counts, which start from them, so a switch made before the next
// reading counts; a device back after a loss is only read, so that the reads
// that follow compare with the levels before the loss. Nothing is published
// yet: the state comes first. None when the device is gone again at once.
std::optional<DeviceThread::FirstReading> DeviceThread::readFirst(LineDevice& device) {
    FirstReading first{{}, Clock::duration::max()};
    for (int sample = 0; sample < 3 && first.took > kCheapRead; ++sample) {
        const auto started = Clock::now();
        const int error = deviceCall([&] {
            first.status = lost_ ? device.readStatus() : readTracked(l_, device, Publish::Nothing);
            return first.status.error;
        });
        first.took = std::min(first.took, Clock::now() - started);
        if (meansDeviceGone(error)) return std::nullopt;
    }
    return first;
}

// The levels commanded so far: the start sequence of a device that was not
// there yet, or the levels of one that was pulled out. A device that takes
// them only in part is closed and tried again later (false). Their changes
// are queued once the port is open: no read comes between, as reads start
// only then, and the levels they announce read as they are only in an open
// port.
bool DeviceThread::driveCommandedLevels(std::vector<SwitchRequest>& driven) {
    for (std::size_t index = 0; index < commanded_.size(); ++index) {
        if (!commanded_[index]) continue;
        const Line line = kOutputs[index];
        const bool on = *commanded_[index];
        const int result = deviceCall([&] { return device_->setOutput(line, on); });
        if (result != 0 && result != ENOTTY && result != EINVAL) return false;
        noteSwitch(line, on, result);
        if (result == 0) driven.push_back({line, on});
    }
    return true;
}

// In the order a caller relies on: the state (and "device back" said), then
// the first reading, then the changes that announce them; the caller's own
// reads only after all of that.
void DeviceThread::publishOpen(const FirstReading& first,
                               const std::vector<SwitchRequest>& driven) {
    const bool back = lost_;
    background_ = l_.reading == StatusReading::Adaptive && first.took > kCheapRead;
    readPause_ = l_.readInterval;
    nextRead_ = Clock::now() + readPause_;
    openText_ = l_.portName + " " + device_->shownName() + " · " + l_.settings.describe();
    if (back) l_.noteDeviceBack();
    l_.changeState(PortState::Open, openText_);
    if (back) tellUser(l_.portName + ": device back");
    // Readings only now: an input that reads again was said to be back.
    l_.inputs.store(first.status.error ? kUnavailable : first.status.inputs);
    for (const SwitchRequest& each : driven) l_.changes->switched(numberOf(each.line), each.on);
    if (back) l_.changes->back();
    if (!background_) l_.callerReads.offer(*device_);
    lost_ = false;
    l_.answerOpen();
}

// Looked for again in a while; said once, unless it was open before and is
// lost, which was said already.
void DeviceThread::waitForDevice() {
    if (!lost_ && l_.state() != PortState::Waiting) {
        const std::string text = l_.portName + ": waiting for " + l_.shownPath;
        sayOnce(text);
        l_.changeState(PortState::Waiting, text);
    }
    l_.answerOpen();
}

void DeviceThread::makeSwitch(Line line, bool on) {
    commanded_[outputIndex(line)] = on;
    if (!device_) {
        l_.levels[outputIndex(line)].store(-1);
        return;
    }
    noteSwitch(line, on, deviceCall([&] { return switchTracked(l_, *device_, line, on); }));
}

// The level a switch reached, and the failure shown, said once, when it did not.
void DeviceThread::noteSwitch(Line line, bool on, int error) {
    const auto index = outputIndex(line);
    if (error == 0) {
        l_.levels[index].store(on ? 1 : 0);
        l_.noteSwitchWorked(index);
        return;
    }
    l_.levels[index].store(-1);
    if (meansDeviceGone(error)) return lose(error);
    const std::string failure =
        std::string(nameOf(line)) + " not switched: " +
        (error == ENOTTY || error == EINVAL ? "this device has no modem control lines"
                                            : errorWords(error));
    sayOnce(l_.portName + ": " + failure);
    l_.noteSwitchFailed(index, failure);
}

void DeviceThread::readStatus() {
    const int error = deviceCall([&] { return readTracked(l_, *device_).error; });
    if (meansDeviceGone(error)) return lose(error);
    // A device that cannot report its lines (a plain pty) is asked less and
    // less often rather than a thousand times a second.
    readPause_ = error ? std::min<Clock::duration>(readPause_ * 2, kLongestBackoff)
                       : Clock::duration(l_.readInterval);
    nextRead_ = Clock::now() + readPause_;
}

// A read on the caller's thread was too slow: the reads are made here from
// now on, and the caller's thread takes what they publish.
void DeviceThread::readHereFromNowOn() {
    l_.callerReads.stopOffering();
    background_ = true;
    nextRead_ = Clock::now();
}

// Hung up: what a read says now is why.
void DeviceThread::hungUp() {
    const int error = deviceCall([&] { return device_->readStatus().error; });
    lose(meansDeviceGone(error) ? error : EIO);
}

void DeviceThread::lose(int error) {
    closeDevice();
    for (auto& level : l_.levels) level.store(-1);
    l_.clearNotes();
    lost_ = true;
    nextAttempt_ = Clock::now() + kReopenInterval;
    const std::string text =
        l_.portName + ": device lost: " + l_.shownPath + ": " + errorWords(error);
    tellUser(text);
    l_.changeState(PortState::Lost, text);
    // Announced last: a caller who takes the change finds the state it tells of.
    l_.changes->lost();
}

void DeviceThread::closeDevice() {
    // No caller may be inside a read when the descriptor closes, nor publish
    // a reading after it.
    l_.callerReads.withdraw();
    l_.inputs.store(kUnavailable);
    if (!device_) return;
    device_.reset();  // gives back the settings, closes, removes the lock file
    if (deviceNumber_) letGoOfDevice(deviceNumber_, l_);
}

}  // namespace port
