#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "change_tracker.h"

namespace port {

// The driver's own edge counts of a tty's inputs (TIOCGICOUNT), in the
// tracker's order CTS, DCD, DSR, RI. Returns 0, or the errno: ENOTTY or
// EINVAL from a driver that keeps no counts (a pty, cp210x).
int readEdgeCounts(int fd, InputCounts& counts);

// How the driver behind fd counts RI: a UART of the kernel's serial core
// (the 8250 family, whose sysfs node has a "type") latches only RI's trailing
// edge; USB adapters count every change.
RiCounting riCountingOf(int fd);

// Makes a driver count edges that would otherwise count only on request. The
// 8250 latches modem-status changes only while its modem-status interrupt is
// on, and with CLOCAL and no CRTSCTS it turns that on only for a TIOCMIWAIT
// (until the next termios change). So a thread of its own keeps a TIOCMIWAIT
// waiting on fd, entering it again after each change. A driver that has no
// such wait (a pty) ends the thread at once.
//
// A TIOCMIWAIT ends only on a change or a signal, and closing the descriptor
// does not end it; the destructor therefore interrupts the wait with
// kWakeSignal (a handler that does nothing is installed for it, once, where
// the signal had none) and returns once the thread has ended. Destroy the
// keeper before closing fd.
class EdgeCountKeeper {
public:
    explicit EdgeCountKeeper(int fd);
    ~EdgeCountKeeper();

    EdgeCountKeeper(const EdgeCountKeeper&) = delete;
    EdgeCountKeeper& operator=(const EdgeCountKeeper&) = delete;

    // Waits entered so far; for tests.
    int waitsEntered() const { return waits_.load(); }

private:
    static int wakeSignal();
    void run();

    const int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<int> waits_{0};
    std::thread thread_;
};

}  // namespace port
