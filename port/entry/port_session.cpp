#include "port_session.h"

#include <cstdlib>

#include "device_thread.h"
#include "errors.h"
#include "port_claim.h"
#include "printable.h"
#include "tracked_calls.h"
#include "user_messages.h"
#include "words.h"

namespace port {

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
    if (!stopDeviceThread(kExitWait)) PortClaim::releaseAllHeld();
}

bool PortSession::open(const char* text) {
    stopDeviceThread(kCloseWait);
    serial_->fetch_add(1);
    closedText_.clear();

    std::string whyNot;
    const auto settings = parsePortSettings(text ? text : "", &whyNot);
    if (!settings) {
        closedText_ = sentence(words("port: cannot open \"%s\": %s"),
                               printable(text ? text : "", 80), whyNot);
        tellUser(closedText_);
        return false;
    }
    link_ = std::make_shared<PortLink>(*settings, devicePathFor(*settings), statusReading_,
                                       std::make_shared<ChangeFeed>(changeQueue_), serial_);
    deviceThread_ = std::thread(runDeviceThread, link_);
    if (!link_->awaitOpenAnswer(kOpenAnswerWait)) {
        // Still opening: the port opens by itself once the device answers.
        // Said only while no answer has changed the state meanwhile.
        const std::string still = sentence(words("%s: opening %s: the device has not answered yet"),
                                           link_->portName, link_->shownPath);
        if (link_->changeState(PortState::Opening, still, PortState::Opening)) tellUser(still);
        return false;
    }
    return link_->state() == PortState::Open;
}

void PortSession::close() {
    if (!link_) return;
    const std::string closed = sentence(words("%s: %s closed"), link_->portName, link_->shownPath);
    stopDeviceThread(kCloseWait);
    closedText_ = closed;
}

bool PortSession::stopDeviceThread(Clock::duration wait) {
    if (!link_) return true;
    const bool finished = link_->stop(wait);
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
    // LEVEL keeps the level the line has until the device has made the
    // switch: a remote port's server acknowledges it a round trip later.
    awaitSwitch(link_->queueSwitch({line, on}));
}

void PortSession::setDtrAndRts(bool dtr, bool rts) {
    if (!link_) return;
    awaitSwitch(link_->queueSwitch({Line::Dtr, dtr, rts}));
}

void PortSession::awaitSwitch(std::uint64_t ticket) {
    // Usually made by now; LEVEL tells when it is. Yielding rather than a
    // timed sleep: a sleeping caller may wake late on a busy machine.
    const auto deadline = Clock::now() + kSwitchWait;
    while (!link_->switchMade(ticket) && Clock::now() < deadline) std::this_thread::yield();
}

bool PortSession::notAnswering() {
    std::string flagged;
    const bool notAnswering = link_->notAnswering(flagged);
    if (!flagged.empty()) tellUser(flagged);
    return notAnswering;
}

// The benchmarks' baseline only: a status read of its own at every line
// read, as a plain poll makes it. A device gone is left for the device
// thread, which owns the loss. The library takes the device thread's last
// reading instead.
void PortSession::readOnThisThread(PortLink& link) {
    if (statusReading_ != StatusReading::OnCallerThread) return;
    link.callerReads.read([&](LineDevice& device) {
        const int error = readTracked(link, device).error;
        if (meansDeviceGone(error) && link.callerReads.tellGone(error)) link.wake();
    });
}

LineBits PortSession::readInputs() {
    readOnThisThread(*link_);
    const LineBits inputs = link_->inputs.load();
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
    // An input the driver cannot report has no changes to count, not none.
    if (const auto input = lineNumbered(line);
        input && isInput(*input) && (link_->driver().notReported & bitOf(*input)))
        return -1;
    return link_->changes->changes(line);
}

bool PortSession::changesCounted() {
    return link_ && openForChanges() && link_->changes->counted();
}

void PortSession::resetChanges() {
    if (link_) link_->changes->reset();
}

bool PortSession::nextChange(port_change& change) { return changeQueue_->pop(change); }

// A caller that reads the lines itself (the benchmarks' baseline) finds the
// changes there at every tick: it is left to poll, as a plain poll does.
int PortSession::changeDescriptor() {
    return statusReading_ == StatusReading::OnCallerThread ? -1 : changeQueue_->wakeDescriptor();
}

PortState PortSession::state() {
    if (!link_) return PortState::Closed;
    notAnswering();
    return link_->state();
}

std::string PortSession::text() {
    if (!link_) return closedText_;
    notAnswering();
    return link_->text();
}

std::uint32_t PortSession::serial() {
    if (link_) notAnswering();
    return serial_->load();
}

std::int32_t PortSession::lineReported(std::int32_t number, std::string& driver) {
    const std::optional<Line> line = lineNumbered(number);
    if (!line || !isInput(*line) || !link_ || !openForChanges()) return -1;
    const PortLink::DriverFacts facts = link_->driver();
    driver = facts.driver;
    return (facts.notReported & bitOf(*line)) ? 0 : 1;
}

std::int32_t PortSession::level(std::int32_t number) {
    const std::optional<Line> line = lineNumbered(number);
    if (!line) return -1;
    if (isInput(*line)) return readInput(*line);
    if (!link_ || state() != PortState::Open) return -1;
    return link_->levels[outputIndex(*line)].load();
}

}  // namespace port
