#pragma once

#include <atomic>
#include <thread>

#include "line_device.h"

namespace port {

// Status reads made on the caller's thread, while the driver answers them
// from what it has. The device thread offers its device here and withdraws
// it before it closes it; a read goes through read(), so no read is ever
// made on a device that is being closed. What such a read meets that the
// device thread must act on (the device gone, a read too slow for the
// caller's thread) is left here for it.
class CallerReads {
public:
    // Device thread.
    void offer(LineDevice& device) { device_.store(&device); }
    // No read starts from now on; one under way ends on its own.
    void stopOffering() { device_.store(nullptr); }
    // No read starts from now on, and none is under way once this returns.
    void withdraw();
    // The gone-error a caller's read met, 0 if none; whether a read was too slow.
    int takeGone() { return gone_.exchange(0); }
    bool takeTooSlow() { return tooSlow_.exchange(false); }

    // Caller. Calls read(device) while a device is offered; whether it did.
    template <typename Read>
    bool read(Read read);
    // Leave word for the device thread; true when it is new, so the caller
    // wakes that thread.
    bool tellGone(int error) { return gone_.exchange(error) == 0; }
    bool tellTooSlow() { return !tooSlow_.exchange(true); }

private:
    std::atomic<LineDevice*> device_{nullptr};
    std::atomic<int> readers_{0};  // callers inside read()
    std::atomic<int> gone_{0};
    std::atomic<bool> tooSlow_{false};
};

inline void CallerReads::withdraw() {
    stopOffering();
    while (readers_.load() != 0) std::this_thread::yield();
}

template <typename Read>
bool CallerReads::read(Read read) {
    // Counted before the device is looked at: withdraw() clears the device
    // first and then waits for the count, so one of the two sees the other.
    readers_.fetch_add(1);
    LineDevice* const device = device_.load();
    if (device) read(*device);
    readers_.fetch_sub(1);
    return device != nullptr;
}

}  // namespace port
