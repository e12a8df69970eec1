#include "edge_counts.h"

#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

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

int InputWaiter::wakeSignal() {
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

InputWaiter::InputWaiter(int fd, int inputs)
    : fd_(fd), inputs_(inputs), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    wakeSignal();
    thread_ = std::thread([this] { run(); });
}

InputWaiter::~InputWaiter() {
    stop_.store(true);
    // The signal may come just before the thread enters the wait, so it is
    // sent again until the thread has ended.
    while (!ended_.load()) {
        pthread_kill(thread_.native_handle(), wakeSignal());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    thread_.join();
    if (wakeFd_ >= 0) close(wakeFd_);
}

std::optional<Moment> InputWaiter::takeWake() {
    eventfd_t ignored = 0;
    eventfd_read(wakeFd_, &ignored);
    std::lock_guard lock(mutex_);
    return std::exchange(lastWake_, std::nullopt);
}

// Only the last stamp since the last take is kept. A wait can wake for a
// change the device thread has read already (its read came first), or for
// none; when its stamp is still waiting as the next change comes, the first
// stamp would put that change before the moment it was made. The last one
// is never earlier than the change the device thread then reads: that
// change woke the wait too.
void InputWaiter::woken(const Moment& at) {
    {
        std::lock_guard lock(mutex_);
        lastWake_ = at;
    }
    eventfd_write(wakeFd_, 1);
}

void InputWaiter::run() {
    pthread_setname_np(pthread_self(), "port-wait");
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, wakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    while (!stop_.load()) {
        waits_.fetch_add(1);
        const int result = ioctl(fd_, TIOCMIWAIT, inputs_);
        if (result == 0) {
            woken(Moment::now());
        } else if (errno != EINTR) {
            error_.store(errno);
            eventfd_write(wakeFd_, 1);
            break;
        }
    }
    ended_.store(true);
}

int modemBitsOf(LineBits inputs) {
    constexpr std::pair<Line, int> kBits[] = {{Line::Cts, TIOCM_CTS},
                                              {Line::Dcd, TIOCM_CAR},
                                              {Line::Dsr, TIOCM_DSR},
                                              {Line::Ri, TIOCM_RNG}};
    int bits = 0;
    for (const auto& [line, bit] : kBits)
        if (inputs & bitOf(line)) bits |= bit;
    return bits;
}

}  // namespace port
