// The thread that owns one opened device: nothing the caller's thread does
// ever waits on it.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "device_factory.h"
#include "errors.h"
#include "port_link.h"
#include "printable.h"
#include "user_messages.h"

namespace port {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kReopenInterval = 500ms;  // a missing or lost device is looked for this often
constexpr auto kLongestBackoff = 100ms;  // for a device that cannot report its lines
// A first status read quicker than this is made on the caller's thread from
// then on: the driver answers from what it has, without asking the device.
constexpr auto kCheapRead = 100us;
// This thread's own timer slack, so that its 1 ms pauses end on time whatever
// the slack of the thread that opened the port.
constexpr unsigned long kTimerSlackNs = 10000;

// Status reads 1 ms apart, or as far apart as PORT_READ_INTERVAL_MS (1 to
// 10000) asks, for tests that need pulses to fall between two reads.
std::chrono::nanoseconds readIntervalFromEnvironment() {
    const char* asked = std::getenv("PORT_READ_INTERVAL_MS");
    if (!asked || !*asked) return 1ms;
    char* end = nullptr;
    const long milliseconds = std::strtol(asked, &end, 10);
    if (*end != '\0' || milliseconds < 1 || milliseconds > 10000) return 1ms;
    return std::chrono::milliseconds(milliseconds);
}

// Devices held by device threads that were left behind stuck in the driver:
// a new open of the same device waits for them rather than calling it taken
// by another program. Never destroyed, as such a thread may outlive statics.
struct HeldDevices {
    std::mutex mutex;
    std::map<dev_t, std::weak_ptr<PortLink>> byDevice;
};

HeldDevices& heldDevices() {
    static auto* held = new HeldDevices;
    return *held;
}

bool heldByThreadLeftBehind(dev_t device) {
    HeldDevices& held = heldDevices();
    std::lock_guard lock(held.mutex);
    const auto found = held.byDevice.find(device);
    if (found == held.byDevice.end()) return false;
    const auto link = found->second.lock();
    return link && link->abandoned;
}

class DeviceThread {
public:
    explicit DeviceThread(std::shared_ptr<PortLink> link) : owner_(std::move(link)), l_(*owner_) {}
    void run();

private:
    template <typename Call>
    int deviceCall(Call call);
    void makeSwitch(Line line, bool on);
    void noteSwitch(Line line, bool on, int error);
    void tryOpen();
    void readStatus();
    void lose(int error);
    void closeDevice();
    void wait();
    void answerOpen();
    void waitForDevice();
    void sayOnce(const std::string& line) {
        if (said_.insert(line).second) tellUser(line);
    }

    std::shared_ptr<PortLink> owner_;
    PortLink& l_;
    std::unique_ptr<LineDevice> device_;
    dev_t deviceNumber_ = 0;
    std::string openText_;
    std::array<std::optional<bool>, kOutputCount> commanded_{};  // by outputIndex
    bool lost_ = false;
    bool gaveUp_ = false;
    bool background_ = false;
    Clock::time_point nextAttempt_{};
    Clock::time_point nextRead_{};
    Clock::duration readPause_ = 1ms;
    std::set<std::string> said_;
};

void DeviceThread::run() {
    ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
    ::pthread_setname_np(::pthread_self(), "port-device");
    for (;;) {
        std::deque<PortLink::Switch> batch;
        bool stop = false;
        {
            std::lock_guard lock(l_.mutex);
            batch.swap(l_.switches);
            stop = l_.stop;
        }
        // Switches queued before a stop are made first: the close sequence.
        for (const PortLink::Switch& each : batch) {
            makeSwitch(each.line, each.on);
            l_.switchesMade.fetch_add(1);
        }
        if (stop) break;
        if (const int error = l_.inlineError.exchange(0); error && device_) lose(error);
        if (l_.inlineTooSlow.exchange(false) && device_ && !background_) {
            l_.inlineDevice.store(nullptr);
            background_ = true;
            nextRead_ = Clock::now();
        }
        const auto now = Clock::now();
        if (!device_ && !gaveUp_ && now >= nextAttempt_) tryOpen();
        if (device_ && background_ && Clock::now() >= nextRead_) readStatus();
        wait();
    }
    closeDevice();
    {
        std::lock_guard lock(l_.mutex);
        l_.finished = true;
    }
    l_.answered.notify_all();
}

// A call into the driver, timed so that the caller's thread can tell when the
// device has stopped answering.
template <typename Call>
int DeviceThread::deviceCall(Call call) {
    l_.busySinceNs.store(monotonicNs());
    const int error = call();
    l_.busySinceNs.store(0);
    if (l_.state.load() == PortState::NotAnswering && !meansDeviceGone(error))
        l_.setState(PortState::Open, openText_);
    return error;
}

void DeviceThread::makeSwitch(Line line, bool on) {
    commanded_[outputIndex(line)] = on;
    if (!device_) {
        l_.levels[outputIndex(line)].store(-1);
        return;
    }
    noteSwitch(line, on, deviceCall([&] { return switchTracked(l_, *device_, line, on); }));
}

void DeviceThread::noteSwitch(Line line, bool on, int error) {
    const auto index = outputIndex(line);
    if (error == 0) {
        l_.levels[index].store(on ? 1 : 0);
        std::lock_guard lock(l_.mutex);
        if (l_.switchFailure[index].empty() && !l_.deviceBack) return;
        l_.switchFailure[index].clear();
        l_.deviceBack = false;
        l_.latestFailure = -1;
        for (std::size_t other = 0; other < l_.switchFailure.size(); ++other)
            if (!l_.switchFailure[other].empty()) l_.latestFailure = static_cast<int>(other);
        l_.serial->fetch_add(1);
        return;
    }
    l_.levels[index].store(-1);
    if (meansDeviceGone(error)) return lose(error);
    const std::string failure =
        std::string(nameOf(line)) + " not switched: " +
        (error == ENOTTY || error == EINVAL ? "this device has no modem control lines"
                                            : errorWords(error));
    sayOnce(l_.portName + ": " + failure);
    std::lock_guard lock(l_.mutex);
    l_.switchFailure[index] = failure;
    l_.latestFailure = static_cast<int>(index);
    l_.serial->fetch_add(1);
}

void DeviceThread::tryOpen() {
    nextAttempt_ = Clock::now() + kReopenInterval;
    OpenFailure failure;
    std::unique_ptr<LineDevice> device = openDevice(l_.path, l_.settings, &failure);
    if (!device) {
        if (lost_) return;  // looked for again, silently, until it is back
        const bool comesLater = failure.kind == OpenFailure::Absent ||
                                (failure.device && heldByThreadLeftBehind(failure.device));
        if (comesLater) {
            waitForDevice();
        } else {
            const std::string text =
                l_.portName + ": cannot open " + l_.shownPath + ": " + failure.reason;
            tellUser(text);
            l_.setState(PortState::Failed, text);
            gaveUp_ = true;
        }
        return answerOpen();
    }

    // The first readings, timed: they tell where the reads are best made.
    // The quickest of up to three counts, so that a thread the scheduler
    // held back once does not make a quick device look slow. The change
    // counts start afresh with this device; on the first open these readings
    // are where they start from, so a switch made before the next reading
    // counts. A device back after a loss is told first, then the reads that
    // follow compare with the levels before the loss.
    l_.changes->deviceOpened(device->riCounting());
    LineStatus first;
    int error = 0;
    auto took = Clock::duration::max();
    for (int sample = 0; sample < 3 && took > kCheapRead; ++sample) {
        const auto started = Clock::now();
        error = deviceCall([&] {
            return (first = lost_ ? device->readStatus() : readTracked(l_, *device, false)).error;
        });
        took = std::min(took, Clock::now() - started);
        if (meansDeviceGone(error)) return waitForDevice();  // gone again at once
    }
    device_ = std::move(device);
    deviceNumber_ = device_->deviceNumber();
    if (deviceNumber_) {
        HeldDevices& held = heldDevices();
        std::lock_guard lock(held.mutex);
        held.byDevice[deviceNumber_] = owner_;
    }

    // The levels commanded so far: the start sequence of a device that was
    // not there yet, or the levels of one that was pulled out. A device that
    // takes them only in part is closed and tried again later.
    // Their changes are queued once the port is open: no read comes between
    // (the caller's reads start after them), and the levels they announce
    // read as they are only in an open port.
    std::vector<PortLink::Switch> restored;
    for (std::size_t index = 0; index < commanded_.size(); ++index) {
        if (!commanded_[index]) continue;
        const Line line = kOutputs[index];
        const int result = deviceCall([&] { return device_->setOutput(line, *commanded_[index]); });
        if (result != 0 && result != ENOTTY && result != EINVAL) {
            closeDevice();
            return waitForDevice();
        }
        noteSwitch(line, *commanded_[index], result);
        if (result == 0) restored.push_back({line, *commanded_[index]});
    }

    background_ = l_.reading == StatusReading::Adaptive && took > kCheapRead;
    readPause_ = l_.readInterval;
    nextRead_ = Clock::now() + readPause_;

    openText_ = l_.portName + " " + device_->shownName() + " · " + l_.settings.describe();
    const bool back = lost_;
    {
        std::lock_guard lock(l_.mutex);
        l_.deviceBack = back;
    }
    l_.setState(PortState::Open, openText_);
    if (back) tellUser(l_.portName + ": device back");
    // Readings only now: an input that reads again was said to be back.
    l_.inputs.store(error ? kUnavailable : first.inputs);
    // Announced once what they announce is published.
    for (const PortLink::Switch& each : restored)
        l_.changes->switched(numberOf(each.line), each.on);
    if (back) l_.changes->back();
    if (!background_) l_.inlineDevice.store(device_.get());
    lost_ = false;
    answerOpen();
}

// Looked for again in a while; said once, unless it was open before and is
// lost, which was said already.
void DeviceThread::waitForDevice() {
    if (!lost_ && l_.state.load() != PortState::Waiting) {
        const std::string text = l_.portName + ": waiting for " + l_.shownPath;
        sayOnce(text);
        l_.setState(PortState::Waiting, text);
    }
    answerOpen();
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

void DeviceThread::lose(int error) {
    closeDevice();
    for (auto& level : l_.levels) level.store(-1);
    {
        std::lock_guard lock(l_.mutex);
        l_.switchFailure = {};
        l_.latestFailure = -1;
        l_.deviceBack = false;
    }
    lost_ = true;
    nextAttempt_ = Clock::now() + kReopenInterval;
    const std::string text =
        l_.portName + ": device lost: " + l_.shownPath + ": " + errorWords(error);
    tellUser(text);
    l_.setState(PortState::Lost, text);
    // Announced last: a caller who takes the change finds the state it tells of.
    l_.changes->lost();
}

void DeviceThread::closeDevice() {
    // No caller may be inside a read when the descriptor closes, nor publish
    // a reading after it.
    l_.inlineDevice.store(nullptr);
    while (l_.inlineReaders.load() != 0) std::this_thread::yield();
    l_.inputs.store(kUnavailable);
    if (!device_) return;
    device_.reset();  // gives back the settings, closes, removes the lock file
    if (deviceNumber_) {
        HeldDevices& held = heldDevices();
        std::lock_guard lock(held.mutex);
        held.byDevice.erase(deviceNumber_);
    }
}

// Until there is something to do: a switch or a stop (the eventfd), the
// device hanging up, the next status read, the next look for the device.
void DeviceThread::wait() {
    std::optional<Clock::time_point> until;
    if (device_ && background_) until = nextRead_;
    if (!device_ && !gaveUp_) until = nextAttempt_;
    pollfd fds[2] = {{l_.wakeFd, POLLIN, 0}, {device_ ? device_->descriptor() : -1, 0, 0}};
    timespec timeout{};
    if (until) {
        const auto left = std::max<Clock::duration>(*until - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    if (::ppoll(fds, 2, until ? &timeout : nullptr, nullptr) <= 0) return;
    if (fds[0].revents & POLLIN) {
        eventfd_t ignored = 0;
        ::eventfd_read(l_.wakeFd, &ignored);
    }
    if (device_ && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // Hung up: what a read says now is why.
        const int error = deviceCall([&] { return device_->readStatus().error; });
        lose(meansDeviceGone(error) ? error : EIO);
    }
}

void DeviceThread::answerOpen() {
    {
        std::lock_guard lock(l_.mutex);
        if (l_.openAnswered) return;
        l_.openAnswered = true;
    }
    l_.answered.notify_all();
}

}  // namespace

PortLink::PortLink(const PortSettings& settings, std::string path, StatusReading reading,
                   std::shared_ptr<std::atomic<std::uint32_t>> serial)
    : settings(settings),
      path(std::move(path)),
      shownPath(printable(this->path)),
      portName(settings.portName()),
      reading(reading),
      readInterval(readIntervalFromEnvironment()),
      wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      serial(std::move(serial)) {
    stateText = portName + ": opening " + shownPath;
}

PortLink::~PortLink() {
    if (wakeFd >= 0) ::close(wakeFd);
}

void PortLink::wake() const { ::eventfd_write(wakeFd, 1); }

void PortLink::setState(PortState newState, std::string text) {
    {
        std::lock_guard lock(mutex);
        stateText = std::move(text);
        state.store(newState);
    }
    serial->fetch_add(1);
}

std::string PortLink::fullText() const {
    std::string text = stateText;
    if (state.load() != PortState::Open) return text;
    if (latestFailure >= 0)
        return text + " · " + switchFailure[static_cast<std::size_t>(latestFailure)];
    if (deviceBack) return text + " · device back";
    return text;
}

void runDeviceThread(std::shared_ptr<PortLink> link) { DeviceThread(std::move(link)).run(); }

}  // namespace port
