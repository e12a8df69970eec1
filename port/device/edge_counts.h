#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "change_tracker.h"
#include "clock.h"

namespace port {

// The driver's own edge counts of a tty's inputs (TIOCGICOUNT), in the
// tracker's order CTS, DCD, DSR, RI. Returns 0, or the errno: ENOTTY or
// EINVAL from a driver that keeps no counts (a pty, cp210x).
int readEdgeCounts(int fd, InputCounts& counts);

// How the driver behind fd counts RI: a UART of the kernel's serial core
// (the 8250 family, whose sysfs node has a "type") latches only RI's trailing
// edge; USB adapters count every change.
RiCounting riCountingOf(int fd);

// Sleeps in the driver until an input changes (TIOCMIWAIT), on a thread of
// its own, and stamps each wake on both clocks the moment the wait returns:
// the device thread, woken through descriptor(), reads the lines then and
// gives what changed that stamp. The wait is entered again at once.
//
// It also makes a driver count edges that would otherwise count only on
// request: the 8250 latches modem-status changes only while its modem-status
// interrupt is on, and with CLOCAL and no CRTSCTS it turns that on only for a
// TIOCMIWAIT (until the next termios change).
//
// A driver that has no such wait (a plain pty: ENOTTY) or that refuses the
// inputs asked for (EINVAL) ends the thread at once, as does a device that is
// gone (EIO); error() then tells why, and descriptor() is readable.
//
// A TIOCMIWAIT ends only on a change or a signal, and closing the descriptor
// does not end it; the destructor therefore interrupts the wait with
// kWakeSignal (a handler that does nothing is installed for it, once, where
// the signal had none) and returns once the thread has ended. Destroy the
// waiter before closing fd.
class InputWaiter {
public:
    // inputs: TIOCM_CTS, TIOCM_CAR, TIOCM_DSR and TIOCM_RNG bits to wait for.
    InputWaiter(int fd, int inputs);
    ~InputWaiter();

    InputWaiter(const InputWaiter&) = delete;
    InputWaiter& operator=(const InputWaiter&) = delete;

    // An eventfd, readable once a wake or the end of the wait is to be taken.
    int descriptor() const { return wakeFd_; }
    // The stamp of the last wake not taken yet, if any; empties descriptor().
    std::optional<Moment> takeWake();
    // Why the wait ended (its errno), 0 while it waits.
    int error() const { return error_.load(); }
    // Waits entered so far.
    int waitsEntered() const { return waits_.load(); }

private:
    static int wakeSignal();
    void run();
    void woken(const Moment& at);

    const int fd_;
    const int inputs_;
    const int wakeFd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> waits_{0};
    std::atomic<int> error_{0};
    std::mutex mutex_;
    std::optional<Moment> lastWake_;  // guarded by mutex_
    std::thread thread_;
};

// The TIOCM_* bits of kInputs' lines among inputs.
int modemBitsOf(LineBits inputs);

}  // namespace port
