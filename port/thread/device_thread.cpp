// The device thread's loop: it makes the switches asked for, takes what the
// caller's reads left word of (the benchmarks' baseline), opens or reads
// when that is due, and waits for whichever comes next.
#include "device_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>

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
        if (device_ && readsHere_ && Clock::now() >= nextRead_) readStatus();
        l_.changes->announce();
        wait();
    }
    awaitLastAnswers();
    closeDevice();
    l_.changes->announce();
    l_.finished();
}

// Makes the switches asked for, in their order; false once a stop was asked.
// The switches queued before a stop are made first: the close sequence.
bool DeviceThread::serveRequests() {
    const PortLink::Requests requests = l_.takeRequests();
    for (const SwitchRequest& each : requests.switches) {
        if (each.rtsToo)
            makeBothSwitch(each.on, *each.rtsToo);
        else
            makeSwitch(each.line, each.on);
        l_.switchDone();
    }
    return !requests.stop;
}

// The device gone, as a read on the caller's thread found it (the
// benchmarks' baseline only: no other build reads there).
void DeviceThread::takeCallerWord() {
    if (const int error = l_.callerReads.takeGone(); error && device_) lose(error);
}

// When the loop has something to do without being woken: the next status
// read, or the next look for the device. None: only when woken.
std::optional<DeviceThread::Clock::time_point> DeviceThread::wakeAt() const {
    if (device_ && readsHere_ && nextRead_ != Clock::time_point::max()) return nextRead_;
    if (!device_ && !gaveUp_) return nextAttempt_;
    return std::nullopt;
}

// Until there is something to do: a switch or a stop (the eventfd), the
// device hanging up or (a remote port) sending, the driver's wait woken by
// an input, the next status read, the next look for the device.
void DeviceThread::wait() {
    const std::optional<Clock::time_point> until = wakeAt();
    const bool readable = device_ && readsHere_ && device_->wakesWhenReadable();
    pollfd fds[3] = {{l_.wakeDescriptor(), POLLIN, 0},
                     {device_ ? device_->descriptor() : -1, short(readable ? POLLIN : 0), 0},
                     {device_ && watching_ ? device_->wakeDescriptor() : -1, POLLIN, 0}};
    timespec timeout{};
    if (until) {
        const auto left = std::max<Clock::duration>(*until - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    if (::ppoll(fds, 3, until ? &timeout : nullptr, nullptr) <= 0) return;
    if (fds[0].revents & POLLIN) l_.takeWake();
    if (device_ && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) return hungUp();
    if (device_ && (fds[1].revents & POLLIN)) nextRead_ = Clock::now();
    if (device_ && (fds[2].revents & POLLIN)) takeInputWake();
}

void DeviceThread::sayOnce(const std::string& line) {
    if (said_.insert(line).second) tellUser(line);
}

}  // namespace port
