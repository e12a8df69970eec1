#include "port_link.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

#include "clock.h"
#include "printable.h"
#include "words.h"

namespace port {
namespace {

// Status reads as far apart as PORT_READ_INTERVAL_MS (1 to 10000) asks, for
// tests that need pulses to fall between two reads; nothing when it asks
// for nothing valid.
std::optional<std::chrono::nanoseconds> readIntervalFromEnvironment() {
    const char* asked = std::getenv("PORT_READ_INTERVAL_MS");
    if (!asked || !*asked) return std::nullopt;
    char* end = nullptr;
    const long milliseconds = std::strtol(asked, &end, 10);
    if (*end != '\0' || milliseconds < 1 || milliseconds > 10000) return std::nullopt;
    return std::chrono::milliseconds(milliseconds);
}

constexpr std::int64_t kNotAnsweringAfterNs =
    std::chrono::nanoseconds(PortLink::kNotAnsweringAfter).count();

}  // namespace

PortLink::PortLink(const PortSettings& settings, std::string path, StatusReading reading,
                   std::shared_ptr<ChangeFeed> changes,
                   std::shared_ptr<std::atomic<std::uint32_t>> serial)
    : settings(settings),
      path(std::move(path)),
      shownPath(printable(this->path)),
      portName(settings.portName()),
      reading(reading),
      askedReadInterval(readIntervalFromEnvironment()),
      changes(std::move(changes)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      serial_(std::move(serial)),
      stateText_(sentence(words("%s: opening %s"), portName, shownPath)) {}

PortLink::~PortLink() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool PortLink::changeState(PortState to, std::string text, std::optional<PortState> onlyFrom) {
    std::lock_guard lock(mutex_);
    return changeStateLocked(to, std::move(text), onlyFrom);
}

bool PortLink::changeStateLocked(PortState to, std::string text,
                                 std::optional<PortState> onlyFrom) {
    if (onlyFrom && state_.load() != *onlyFrom) return false;
    stateText_ = std::move(text);
    state_.store(to);
    // After both: a poller that sees the new serial fetches the new text.
    serial_->fetch_add(1);
    return true;
}

std::string PortLink::text() const {
    std::lock_guard lock(mutex_);
    if (state_.load() != PortState::Open) return stateText_;
    if (latestFailure_ >= 0)
        return stateText_ + " · " + switchFailure_[static_cast<std::size_t>(latestFailure_)];
    if (deviceBack_) return stateText_ + " · " + words("device back");
    return stateText_;
}

void PortLink::noteSwitchWorked(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (switchFailure_[index].empty() && !deviceBack_) return;
    switchFailure_[index].clear();
    deviceBack_ = false;
    latestFailure_ = -1;
    for (std::size_t other = 0; other < switchFailure_.size(); ++other)
        if (!switchFailure_[other].empty()) latestFailure_ = static_cast<int>(other);
    serial_->fetch_add(1);
}

void PortLink::noteSwitchFailed(std::size_t index, std::string failure) {
    std::lock_guard lock(mutex_);
    switchFailure_[index] = std::move(failure);
    latestFailure_ = static_cast<int>(index);
    serial_->fetch_add(1);
}

// Shown once the port is open again, which tells pollers.
void PortLink::noteDeviceBack() {
    std::lock_guard lock(mutex_);
    deviceBack_ = true;
}

// Shown only while the port is open: the state change that follows tells
// pollers.
void PortLink::clearNotes() {
    std::lock_guard lock(mutex_);
    switchFailure_ = {};
    latestFailure_ = -1;
    deviceBack_ = false;
}

void PortLink::callStarting() { busySinceNs_.store(monotonicNs()); }

void PortLink::callEnded(bool answered, const std::string& openText) {
    const std::int64_t since = busySinceNs_.exchange(0);
    // The caller flags a call only once it has been in flight this long, and
    // only while it still is: a call that ended sooner, on a port not
    // flagged now, was not flagged and will not be.
    if (state_.load() != PortState::NotAnswering && monotonicNs() - since < kNotAnsweringAfterNs)
        return;
    if (answered) changeState(PortState::Open, openText, PortState::NotAnswering);
}

bool PortLink::notAnswering(std::string& flagged) {
    const std::int64_t since = busySinceNs_.load();
    if (since == 0 || monotonicNs() - since < kNotAnsweringAfterNs) return false;
    std::lock_guard lock(mutex_);
    if (busySinceNs_.load() != since) return false;     // it has just answered
    if (state_.load() != PortState::Open) return true;  // flagged already, or not open yet
    flagged = sentence(words("%s: device not answering: %s"), portName, shownPath);
    changeStateLocked(PortState::NotAnswering, flagged, PortState::Open);
    return true;
}

std::uint64_t PortLink::queueSwitch(SwitchRequest request) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        switches_.push_back(request);
        ticket = ++switchesQueued_;
    }
    wake();
    return ticket;
}

bool PortLink::awaitOpenAnswer(Clock::duration wait) {
    std::unique_lock lock(mutex_);
    return answered_.wait_for(lock, wait, [&] { return openAnswered_; });
}

bool PortLink::stop(Clock::duration wait) {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
    std::unique_lock lock(mutex_);
    return answered_.wait_for(lock, wait, [&] { return finished_; });
}

PortLink::Requests PortLink::takeRequests() {
    Requests requests;
    std::lock_guard lock(mutex_);
    requests.switches.swap(switches_);
    requests.stop = stop_;
    return requests;
}

void PortLink::answerOpen() {
    {
        std::lock_guard lock(mutex_);
        if (openAnswered_) return;
        openAnswered_ = true;
    }
    answered_.notify_all();
}

void PortLink::finished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    answered_.notify_all();
}

void PortLink::wake() const { ::eventfd_write(wakeFd_, 1); }

void PortLink::takeWake() const {
    eventfd_t ignored = 0;
    ::eventfd_read(wakeFd_, &ignored);
}

void PortLink::noteDriver(DriverFacts facts) {
    std::lock_guard lock(mutex_);
    driver_ = std::move(facts);
}

PortLink::DriverFacts PortLink::driver() const {
    std::lock_guard lock(mutex_);
    return driver_;
}

}  // namespace port
