#include "port_session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "errors.h"
#include "lock_file.h"
#include "printable.h"
#include "user_messages.h"

namespace port {
namespace {

std::int64_t nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

}  // namespace

std::string devicePathFor(const PortSettings& settings) {
    const std::string variable = "PORT_" + settings.portName();
    if (const char* chosen = std::getenv(variable.c_str()); chosen && *chosen) return chosen;
    return "/dev/ttyS" + std::to_string(settings.portNumber - 1);
}

PortSession::PortSession(StatusReading statusReading)
    : statusReading_(statusReading), serial_(std::make_shared<std::atomic<std::uint32_t>>(1)) {}

PortSession::~PortSession() {
    const auto link = link_;
    if (!link) return;
    // Left stuck in the driver, the thread's device is closed by the kernel
    // when the process ends, which drops DTR and RTS (HUPCL); its lock file
    // must not outlive the process.
    if (!stopDeviceThread(kExitWait)) LockFile::releaseAllHeld();
}

bool PortSession::open(const char* text) {
    stopDeviceThread(kCloseWait);
    serial_->fetch_add(1);
    closedText_.clear();
    lastReadNs_ = 0;

    std::string whyNot;
    const auto settings = parsePortSettings(text ? text : "", &whyNot);
    if (!settings) {
        closedText_ = "port: cannot open \"" + printable(text ? text : "", 80) + "\": " + whyNot;
        tellUser(closedText_);
        return false;
    }
    link_ =
        std::make_shared<PortLink>(*settings, devicePathFor(*settings), statusReading_, serial_);
    link_->changes = std::make_shared<ChangeFeed>(changeQueue_);
    deviceThread_ = std::thread(runDeviceThread, link_);

    std::unique_lock lock(link_->mutex);
    if (!link_->answered.wait_for(lock, kOpenAnswerWait, [&] { return link_->openAnswered; })) {
        // Still opening: the port opens by itself once the device answers.
        link_->stateText =
            link_->portName + ": opening " + link_->shownPath + ": the device has not answered yet";
        serial_->fetch_add(1);
        tellUser(link_->stateText);
        return false;
    }
    return link_->state.load() == PortState::Open;
}

bool PortSession::stopDeviceThread(Clock::duration wait) {
    if (!link_) return true;
    {
        std::lock_guard lock(link_->mutex);
        link_->stop = true;
    }
    link_->wake();
    bool finished = false;
    {
        std::unique_lock lock(link_->mutex);
        finished = link_->answered.wait_for(lock, wait, [&] { return link_->finished; });
    }
    if (finished) {
        deviceThread_.join();
    } else {
        // Stuck in the driver: it closes the device and ends by itself when
        // the driver returns; a new open of the same device waits for that.
        link_->abandoned.store(true);
        deviceThread_.detach();
    }
    link_.reset();
    serial_->fetch_add(1);
    return finished;
}

void PortSession::setOutput(Line line, bool on) {
    if (!link_) return;
    link_->levels[outputIndex(line)].store(-1);
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(link_->mutex);
        link_->switches.push_back({line, on});
        ticket = ++link_->switchesQueued;
    }
    link_->wake();
    // Usually made by now; LEVEL tells when it is. Yielding rather than a
    // timed sleep: a sleeping caller may wake late on a busy machine.
    const auto deadline = Clock::now() + kSwitchWait;
    while (link_->switchesMade.load() < ticket && Clock::now() < deadline)
        std::this_thread::yield();
}

bool PortSession::notAnswering() {
    PortLink& link = *link_;
    const std::int64_t since = link.busySinceNs.load();
    if (since == 0 || monotonicNs() - since < nanoseconds(kNotAnsweringAfter)) return false;
    std::string line;
    {
        std::lock_guard lock(link.mutex);
        if (link.busySinceNs.load() != since) return false;  // it has just answered
        if (link.flaggedBusyNs != since && link.state.load() == PortState::Open) {
            link.flaggedBusyNs = since;
            link.stateText = link.portName + ": device not answering: " + link.shownPath;
            link.state.store(PortState::NotAnswering);
            line = link.stateText;
        }
    }
    if (!line.empty()) {
        serial_->fetch_add(1);
        tellUser(line);
    }
    return true;
}

LineBits PortSession::readInputs() {
    PortLink& link = *link_;
    const std::int64_t now = monotonicNs();
    if (statusReading_ == StatusReading::OnCallerThread ||
        now - lastReadNs_ > std::max(nanoseconds(kReadingServes), link.readInterval.count())) {
        link.inlineReaders.fetch_add(1);
        if (LineDevice* device = link.inlineDevice.load()) {
            const LineStatus status = readTracked(link, *device);
            const int error = status.error;
            lastReadNs_ = monotonicNs();
            bool wake = false;
            if (meansDeviceGone(error)) wake = link.inlineError.exchange(error) == 0;
            if (statusReading_ == StatusReading::Adaptive &&
                lastReadNs_ - now > nanoseconds(kSlowRead))
                wake |= !link.inlineTooSlow.exchange(true);
            if (wake) link.wake();
        }
        link.inlineReaders.fetch_sub(1);
    }
    const LineBits inputs = link.inputs.load();
    return notAnswering() ? kUnavailable : inputs;
}

std::int32_t PortSession::readInput(Line line) {
    if (!link_) return -1;
    return levelIn(readInputs(), line);
}

bool PortSession::openForChanges() {
    const PortState now = state();
    return now == PortState::Open || now == PortState::NotAnswering;
}

std::int32_t PortSession::changes(std::int32_t line) {
    if (!link_ || !openForChanges()) return -1;
    return link_->changes->changes(line);
}

bool PortSession::changesCounted() {
    return link_ && openForChanges() && link_->changes->counted();
}

void PortSession::resetChanges() {
    if (link_) link_->changes->reset();
}

bool PortSession::nextChange(port_change& change) { return changeQueue_->pop(change); }

PortState PortSession::state() {
    if (!link_) return PortState::Closed;
    notAnswering();
    return link_->state.load();
}

std::string PortSession::text() {
    if (!link_) return closedText_;
    notAnswering();
    std::lock_guard lock(link_->mutex);
    return link_->fullText();
}

std::uint32_t PortSession::serial() {
    if (link_) notAnswering();
    return serial_->load();
}

std::int32_t PortSession::level(std::int32_t number) {
    const std::optional<Line> line = lineNumbered(number);
    if (!line) return -1;
    if (isInput(*line)) return readInput(*line);
    if (!link_ || state() != PortState::Open) return -1;
    return link_->levels[outputIndex(*line)].load();
}

}  // namespace port
