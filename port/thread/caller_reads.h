#pragma once

#include <atomic>
#include <thread>

#include "line_device.h"

namespace port {

// Status reads made on the caller's thread, as the benchmarks' baseline
// (StatusReading::OnCallerThread) makes them to measure what reading on the
// device thread gains; the library itself never offers a device here. The
// device thread offers its device and withdraws it before it closes it; a
// read goes through read(), so no read is ever made on a device that is
// being closed. A read that finds the device gone leaves the error here for
// the device thread, which owns the loss.
class CallerReads {
public:
    // Device thread.
    void offer(LineDevice& device) { device_.store(&device); }
    // No read starts from now on, and none is under way once this returns.
    void withdraw();
    // The gone-error a caller's read met, 0 if none.
    int takeGone() { return gone_.exchange(0); }

    // Caller. Calls read(device) while a device is offered; whether it did.
    template <typename Read>
    bool read(Read read);
    // Leaves word of the device gone for the device thread; true when it is
    // new, so the caller wakes that thread.
    bool tellGone(int error) { return gone_.exchange(error) == 0; }

private:
    std::atomic<LineDevice*> device_{nullptr};
    std::atomic<int> readers_{0};  // callers inside read()
    std::atomic<int> gone_{0};
};

inline void CallerReads::withdraw() {
    device_.store(nullptr);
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
