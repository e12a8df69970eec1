// A device that went away: found by a hang-up or an error that means it is
// gone, closed, and looked for again every half second (device_open.cpp).
#include "device_thread.h"
#include "held_devices.h"
#include "user_messages.h"
#include "words.h"

namespace port {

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
        sentence(words("%s: device lost: %s: %s"), l_.portName, l_.shownPath, errorWords(error));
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
    watching_ = false;
    wokenAt_.reset();
    waitError_ = 0;
    if (!device_) return;
    device_.reset();  // gives back the settings, closes, removes the lock file
    if (deviceNumber_) letGoOfDevice(deviceNumber_, l_);
}

}  // namespace port
