/*
 * Reads a tty's input edge counts with one ioctl, tells from sysfs how RI is counted, and keeps a
 * modem-status wait pending on a thread of its own. The keeper's constructor sets up the wake
 * signal before it starts that thread. The thread waits again and again until stop_ is set or the
 * wait fails; the destructor sets stop_, signals until it sees ended_, and joins.
 */
#include "edge_counts.h"

#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "sysfs.h"

namespace port {

int readEdgeCounts(int fd, InputCounts& counts) {
    serial_icounter_struct icount{};
    if (ioctl(fd, TIOCGICOUNT, &icount) != 0) return errno;
    counts[inputIndex(Line::Cts)] = static_cast<std::uint32_t>(icount.cts);
    counts[inputIndex(Line::Dcd)] = static_cast<std::uint32_t>(icount.dcd);
    counts[inputIndex(Line::Dsr)] = static_cast<std::uint32_t>(icount.dsr);
    counts[inputIndex(Line::Ri)] = static_cast<std::uint32_t>(icount.rng);
    return 0;
}

RiCounting riCountingOf(int fd) {
    struct stat device {};
    if (fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) return RiCounting::EveryEdge;
    return sysfs::isSerialCorePort(device.st_rdev) ? RiCounting::TrailingEdges
                                                   : RiCounting::EveryEdge;
}

namespace {

void ignoreWake(int) {}

}  // namespace

int EdgeCountKeeper::wakeSignal() {
    // The static runs the lambda once per process, so all keepers share one signal.
    static const int theSignal = [] {
        const int chosen = SIGRTMAX - 1;
        struct sigaction current {};
        sigaction(chosen, nullptr, &current);
        if (current.sa_handler == SIG_DFL) {
            struct sigaction wake {};
            wake.sa_handler = ignoreWake;
            sigemptyset(&wake.sa_mask);
            wake.sa_flags = 0;  // no SA_RESTART: the wait must end with EINTR
            sigaction(chosen, &wake, nullptr);
        }
        return chosen;
    }();
    return theSignal;
}

EdgeCountKeeper::EdgeCountKeeper(int fd) : fd_(fd) {
    wakeSignal();
    thread_ = std::thread([this] { run(); });
}

EdgeCountKeeper::~EdgeCountKeeper() {
    stop_.store(true);
    // The signal may come just before the thread enters the wait, so it is
    // sent again until the thread has ended.
    while (!ended_.load()) {
        pthread_kill(thread_.native_handle(), wakeSignal());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    thread_.join();
}

void EdgeCountKeeper::run() {
    constexpr int kInputs = TIOCM_CTS | TIOCM_CAR | TIOCM_DSR | TIOCM_RNG;
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, wakeSignal());
    // A new thread inherits its creator's signal mask; if the signal were blocked there, it would
    // stay pending here and not end the wait.
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    while (!stop_.load()) {
        waits_.fetch_add(1);
        // EINTR goes round again so that stop_ is read; any other error ends the loop, which would
        // otherwise spin.
        if (ioctl(fd_, TIOCMIWAIT, kInputs) != 0 && errno != EINTR) break;
    }
    ended_.store(true);
}

}  // namespace port
