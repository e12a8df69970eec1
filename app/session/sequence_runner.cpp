#include "sequence_runner.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include "port_calls.h"

namespace linetester {

namespace {

using Kind = SequenceStep::Kind;
using Result = StepOutcome::Result;

constexpr std::int64_t kNsPerMs = 1'000'000;
// A stop signal may wake another thread of the process rather than a sleep
// here: the sleeps end at their deadline or after this long, whichever comes
// first, and look for a stop in between.
constexpr std::int64_t kLongestSleepNs = 10 * kNsPerMs;
// How often a wait for an input, or for a switch to reach its line, looks
// again: the library's own reads are a millisecond apart.
constexpr std::int64_t kInputLookNs = 1 * kNsPerMs;
constexpr std::int64_t kSwitchLookNs = 20'000;

std::int64_t nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleepToNs(std::int64_t deadlineNs) {
    const timespec until{static_cast<time_t>(deadlineNs / 1'000'000'000),
                         static_cast<long>(deadlineNs % 1'000'000'000)};
    // EINTR (a signal) ends it early; the caller looks again.
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

bool isSwitch(const port_change& change) { return change.how == PORT_SEEN_SWITCHED; }

}  // namespace

SequenceLines libraryLines() {
    return {.setOutput = [](port::Line output, bool on) { setOutput(output, on); },
            .setBoth = [](bool dtr, bool rts) { DTRRTS(dtr ? 1 : 0, rts ? 1 : 0); },
            .readInput = [](port::Line input) { return readInput(input); },
            .portText = [] { return portText(); }};
}

SequenceRunner::SequenceRunner(std::function<std::optional<port_change>()> nextChange,
                               std::function<bool()> stopped, std::int64_t reachWaitNs,
                               SequenceLines lines)
    : nextChange_(std::move(nextChange)),
      stopped_(std::move(stopped)),
      reachWaitNs_(reachWaitNs),
      lines_(std::move(lines)) {}

StepOutcome SequenceRunner::begun(const SequenceStep& step) const {
    StepOutcome outcome;
    outcome.step = &step;
    outcome.startNs = anchorNs_;
    return outcome;
}

bool SequenceRunner::sleepUntil(std::int64_t deadlineNs) {
    for (;;) {
        if (stopped_()) return false;
        const std::int64_t now = nowNs();
        if (now >= deadlineNs) return true;
        sleepToNs(std::min(deadlineNs, now + kLongestSleepNs));
    }
}

std::optional<std::int64_t> SequenceRunner::changeStamp(port::Line line, bool level,
                                                        std::int32_t how,
                                                        std::int64_t notBeforeNs) {
    while (const std::optional<port_change> change = nextChange_()) changes_.push_back(*change);
    const auto found = std::find_if(changes_.begin(), changes_.end(), [&](const port_change& c) {
        return c.line == port::numberOf(line) && c.level == (level ? 1 : 0) &&
               (how == PORT_SEEN_SWITCHED) == isSwitch(c) && c.monotonic_ns >= notBeforeNs;
    });
    if (found == changes_.end()) return std::nullopt;
    const std::int64_t stamp = found->monotonic_ns;
    changes_.erase(changes_.begin(), found + 1);
    return stamp;
}

// A switch stamped before calledNs is an earlier one's (the start sequence's,
// whose change a port watch may hand over late), not this call's.
std::optional<std::int64_t> SequenceRunner::reached(port::Line line, bool level,
                                                    std::int64_t calledNs) {
    const std::int64_t until = nowNs() + reachWaitNs_;
    for (;;) {
        if (const auto stamp = changeStamp(line, level, PORT_SEEN_SWITCHED, calledNs)) return stamp;
        if (nowNs() >= until) return std::nullopt;
        sleepToNs(nowNs() + kSwitchLookNs);
    }
}

StepOutcome SequenceRunner::switchOne(const SequenceStep& step, port::Line line, bool on) {
    StepOutcome outcome = begun(step);
    // Switches already seen belong to the steps before (or the opening).
    std::erase_if(changes_, isSwitch);
    const std::int64_t called = nowNs();
    lines_.setOutput(line, on);
    outcome.callNs = nowNs() - called;
    const auto stamp = reached(line, on, called);
    if (!stamp) {
        outcome.result = Result::Refused;
        outcome.refusal = lines_.portText();
        outcome.endNs = nowNs();
        return outcome;
    }
    outcome.endNs = anchorNs_ = *stamp;
    return outcome;
}

StepOutcome SequenceRunner::switchBoth(const SequenceStep& step) {
    StepOutcome outcome = begun(step);
    std::erase_if(changes_, isSwitch);
    const std::int64_t called = nowNs();
    lines_.setBoth(step.dtr, step.rts);
    outcome.callNs = nowNs() - called;
    const auto dtr = reached(port::Line::Dtr, step.dtr, called);
    const auto rts = reached(port::Line::Rts, step.rts, called);
    if (!dtr || !rts) {
        outcome.result = Result::Refused;
        outcome.refusal = lines_.portText();
        outcome.endNs = nowNs();
        return outcome;
    }
    outcome.bothStamps = *dtr == *rts ? 2 : 1;
    outcome.endNs = anchorNs_ = std::max(*dtr, *rts);
    return outcome;
}

// The break's length runs from the moment it reached the line to the moment
// its end did.
StepOutcome SequenceRunner::holdBreak(const SequenceStep& step) {
    StepOutcome on = switchOne(step, port::Line::Txd, true);
    if (on.result != Result::Done) return on;
    StepOutcome outcome = begun(step);
    outcome.startNs = on.endNs;
    outcome.callNs = on.callNs;
    if (!sleepUntil(on.endNs + step.duration.count())) {
        outcome.result = Result::Stopped;
        outcome.endNs = nowNs();
        return outcome;
    }
    const StepOutcome off = switchOne(step, port::Line::Txd, false);
    outcome.result = off.result;
    outcome.refusal = off.refusal;
    outcome.endNs = off.endNs;
    return outcome;
}

StepOutcome SequenceRunner::waitFor(const SequenceStep& step) {
    StepOutcome outcome = begun(step);
    const std::int64_t deadline = anchorNs_ + step.duration.count();
    std::erase_if(changes_, [&](const port_change& c) { return !isSwitch(c); });
    for (;;) {
        if (const auto stamp = changeStamp(step.line, step.on, 0, 0)) {
            outcome.endNs = anchorNs_ = std::max(*stamp, outcome.startNs);
            return outcome;
        }
        if (lines_.readInput(step.line) == (step.on ? 1 : 0)) {
            outcome.endNs = anchorNs_ = std::max(nowNs(), outcome.startNs);
            return outcome;
        }
        const std::int64_t now = nowNs();
        if (now >= deadline) {
            outcome.result = Result::NotMet;
            outcome.endNs = now;
            return outcome;
        }
        if (!sleepUntil(std::min(deadline, now + kInputLookNs))) {
            outcome.result = Result::Stopped;
            outcome.endNs = nowNs();
            return outcome;
        }
    }
}

StepOutcome SequenceRunner::runStep(const SequenceStep& step) {
    switch (step.kind) {
        case Kind::Switch:
            return switchOne(step, step.line, step.on);
        case Kind::Both:
            return switchBoth(step);
        case Kind::Break:
            return holdBreak(step);
        case Kind::WaitFor:
            return waitFor(step);
        case Kind::Wait:
            break;
    }
    StepOutcome outcome = begun(step);
    const std::int64_t deadline = anchorNs_ + step.duration.count();
    outcome.result = sleepUntil(deadline) ? Result::Done : Result::Stopped;
    // When the sleep really ended; the next step still counts from the
    // deadline, so a late wake-up does not push the steps after it.
    outcome.endNs = nowNs();
    anchorNs_ = deadline;
    return outcome;
}

// A wait ends when the switch after it reaches its line: that is the length
// the device saw, and what is reported for it.
void SequenceRunner::run(const std::vector<SequenceStep>& steps,
                         const std::function<void(const StepOutcome&)>& done) {
    changes_.clear();
    while (nextChange_()) {
    }
    anchorNs_ = startedNs_ = nowNs();
    std::optional<StepOutcome> wait;
    for (const SequenceStep& step : steps) {
        const StepOutcome outcome = runStep(step);
        const bool reachedLine =
            outcome.result == Result::Done && step.kind != Kind::Wait && step.kind != Kind::WaitFor;
        if (wait) {
            if (reachedLine)
                wait->endNs = step.kind == Kind::Break ? outcome.startNs : outcome.endNs;
            done(*std::exchange(wait, std::nullopt));
        }
        if (step.kind == Kind::Wait && outcome.result == Result::Done)
            wait = outcome;
        else
            done(outcome);
        if (outcome.result != Result::Done) return;
    }
    if (wait) done(*wait);
}

}  // namespace linetester
