#include "wiring_check.h"

#include <QCoreApplication>
#include <algorithm>
#include <thread>

#include "translated.h"

namespace linetester {
namespace {

// The README's loopback plug, in the order of kCheckedOutputs and
// kCheckedInputs: RTS to CTS, DTR to DSR and DCD, TXD to RI.
constexpr std::array<std::array<bool, 4>, 3> kLoopbackPlug = {{
    {true, false, false, false},
    {false, true, true, false},
    {false, false, false, true},
}};

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

std::string named(port::Line line) { return std::string(port::nameOf(line)); }

// The report's words in the user's language, whole sentences with %1, as the
// report's std::string texts hold them.
template <typename... Parts>
std::string say(const char* english, const Parts&... parts) {
    static constexpr Texts words("WiringReport");
    return words(english, parts...).toStdString();
}

}  // namespace

std::array<bool, 3> inCheckedOrder(const std::function<bool(port::Line)>& levelOf) {
    std::array<bool, 3> levels{};
    for (std::size_t o = 0; o < kCheckedOutputs.size(); ++o)
        levels[o] = levelOf(kCheckedOutputs[o]);
    return levels;
}

std::string WiringReport::map() const {
    std::vector<std::string> rows;
    for (std::size_t o = 0; o < kCheckedOutputs.size(); ++o) {
        std::vector<std::string> inputs;
        for (std::size_t i = 0; i < kCheckedInputs.size(); ++i)
            if (reaches[o][i]) inputs.push_back(named(kCheckedInputs[i]));
        const std::string reached =
            notSwitched[o]   ? say(QT_TRANSLATE_NOOP("WiringReport", "not switched"))
            : inputs.empty() ? say(QT_TRANSLATE_NOOP("WiringReport", "nothing"))
                             : joined(inputs, ", ");
        rows.push_back(named(kCheckedOutputs[o]) + " → " + reached);
    }
    return joined(rows, "; ");
}

// What the adapter could not show: said after the wiring, never counted as a
// wire that is missing.
std::vector<std::string> unshownLines(const WiringReport& report) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kCheckedInputs.size(); ++i)
        if (report.notReported[i])
            lines.push_back(
                say(QT_TRANSLATE_NOOP("WiringReport", "%1 not reported by this adapter"),
                    named(kCheckedInputs[i])));
    for (std::size_t o = 0; o < kCheckedOutputs.size(); ++o)
        if (report.notSwitched[o])
            lines.push_back(
                say(QT_TRANSLATE_NOOP("WiringReport", "%1 not switched by this adapter"),
                    named(kCheckedOutputs[o])));
    return lines;
}

std::vector<std::string> WiringReport::verdict() const {
    if (!error.empty()) return {};
    std::vector<std::string> lines = wiringVerdict();
    const std::vector<std::string> unshown = unshownLines(*this);
    lines.insert(lines.end(), unshown.begin(), unshown.end());
    return lines;
}

std::vector<std::string> WiringReport::wiringVerdict() const {
    bool anyReach = false, likePlug = true;
    std::vector<std::string> missing, stuck;
    for (std::size_t o = 0; o < kCheckedOutputs.size(); ++o)
        for (std::size_t i = 0; i < kCheckedInputs.size(); ++i) {
            anyReach = anyReach || reaches[o][i];
            likePlug = likePlug && (!reaches[o][i] || kLoopbackPlug[o][i]);
            // An input that is always on cannot follow; it is named as such,
            // as are an input not reported and an output not switched.
            if (kLoopbackPlug[o][i] && !reaches[o][i] && !alwaysOn[i] && !notReported[i] &&
                !notSwitched[o])
                missing.push_back(named(kCheckedInputs[i]));
        }
    for (std::size_t i = 0; i < kCheckedInputs.size(); ++i)
        if (alwaysOn[i])
            stuck.push_back(
                say(QT_TRANSLATE_NOOP("WiringReport", "%1 stays on whatever the outputs do"),
                    named(kCheckedInputs[i])));
    const bool anyOn = std::find(everOn.begin(), everOn.end(), true) != everOn.end();

    std::vector<std::string> lines;
    if (!anyReach && !anyOn) return {say(QT_TRANSLATE_NOOP("WiringReport", "nothing connected"))};
    // A line the adapter could not show leaves the plug's wire unproven.
    const bool allShown =
        std::find(notReported.begin(), notReported.end(), true) == notReported.end() &&
        std::find(notSwitched.begin(), notSwitched.end(), true) == notSwitched.end();
    if (anyReach && likePlug && missing.empty() && stuck.empty() && allShown)
        return {say(QT_TRANSLATE_NOOP("WiringReport", "full loopback plug"))};
    if (anyReach && likePlug) {
        if (missing.empty())
            lines.push_back(say(QT_TRANSLATE_NOOP("WiringReport", "partial loopback plug")));
        else if (missing.size() == 1)
            lines.push_back(say(
                QT_TRANSLATE_NOOP("WiringReport",
                                  "partial loopback plug: no %1: the adapter may not bring it out"),
                missing[0]));
        else
            lines.push_back(
                say(QT_TRANSLATE_NOOP(
                        "WiringReport",
                        "partial loopback plug: no %1: the adapter may not bring them out"),
                    joined(missing, ", ")));
    } else if (anyReach) {
        lines.push_back(say(QT_TRANSLATE_NOOP("WiringReport", "not wired like the loopback plug")));
    }
    lines.insert(lines.end(), stuck.begin(), stuck.end());
    if (lines.empty())
        lines.push_back(
            say(QT_TRANSLATE_NOOP("WiringReport", "inputs change, but not with the outputs")));
    return lines;
}

int WiringReport::exitCode() const {
    if (!error.empty()) return 2;
    for (const auto& row : reaches)
        if (std::find(row.begin(), row.end(), true) != row.end()) return 0;
    return std::find(everOn.begin(), everOn.end(), true) != everOn.end() ? 0 : 1;
}

WiringCheck::WiringCheck(WiringPort& port, std::array<bool, 3> restoreTo)
    : port_(port), restoreTo_(restoreTo) {
    for (std::size_t i = 0; i < kCheckedInputs.size(); ++i)
        report_.notReported[i] = !port_.reports(port::numberOf(kCheckedInputs[i]));
}

std::optional<WiringCheck::Duration> WiringCheck::step() {
    switch (phase_) {
        case Phase::SwitchAllOff:
            return switchOutputs({false, false, false});
        case Phase::AwaitOutputs:
            return awaitOutputs();
        case Phase::Settle:
            return settle();
        case Phase::Restore:
            phase_ = Phase::AwaitRestore;
            wanted_ = restoreTo_;
            waited_ = Duration(0);
            switchToWanted();
            [[fallthrough]];
        case Phase::AwaitRestore: {
            bool reached = true;
            for (std::size_t o = 0; o < kCheckedOutputs.size(); ++o)
                reached = reached && outputReached(o);
            if (!reached && waited_ < kMostPerOutput) {
                waited_ += kSettleStep;
                return kSettleStep;
            }
            phase_ = Phase::Done;
            return std::nullopt;
        }
        case Phase::Done:
            break;
    }
    return std::nullopt;
}

std::optional<WiringCheck::Duration> WiringCheck::switchOutputs(const std::array<bool, 3>& levels) {
    wanted_ = levels;
    switchToWanted();
    phase_ = Phase::AwaitOutputs;
    waited_ = Duration(0);
    return awaitOutputs();
}

// The inputs are only worth reading once the switch has reached the line.
std::optional<WiringCheck::Duration> WiringCheck::awaitOutputs() {
    for (std::size_t o = 0; o < kCheckedOutputs.size(); ++o) {
        if (outputReached(o)) continue;
        if (waited_ >= kMostPerOutput) return leaveOutUnswitched();
        waited_ += kSettleStep;
        return kSettleStep;
    }
    // The first reading a step later, so that an input has had time to follow
    // before two readings can agree.
    phase_ = Phase::Settle;
    previous_.reset();
    waited_ = kSettleStep;
    return kSettleStep;
}

// Outputs that never got to their level: left out of the check when others
// did (an adapter that cannot send a break), the end of it when none did (a
// device without modem lines).
std::optional<WiringCheck::Duration> WiringCheck::leaveOutUnswitched() {
    std::array<bool, 3> stuck{};
    bool anySwitched = false;
    for (std::size_t o = 0; o < kCheckedOutputs.size(); ++o) {
        stuck[o] = !outputReached(o);
        anySwitched = anySwitched || (!stuck[o] && !report_.notSwitched[o]);
    }
    for (std::size_t o = 0; o < kCheckedOutputs.size(); ++o)
        if (stuck[o] && !anySwitched)
            return fail(say(QT_TRANSLATE_NOOP("WiringReport", "%1 not switched"),
                            named(kCheckedOutputs[o])));
    for (std::size_t o = 0; o < kCheckedOutputs.size(); ++o)
        if (stuck[o]) report_.notSwitched[o] = true;
    skipUnswitchedStages();
    if (phase_ == Phase::Restore) return step();
    return switchOutputs(wanted_);
}

// The stage that would switch an output left out is skipped with the one
// after it, which switches it off again.
void WiringCheck::skipUnswitchedStages() {
    const int stages = 2 * static_cast<int>(kCheckedOutputs.size());
    while (stage_ >= 0 && stage_ < stages && stage_ % 2 == 0 &&
           report_.notSwitched[static_cast<std::size_t>(stage_ / 2)])
        stage_ += 2;
    if (stage_ >= stages) {
        phase_ = Phase::Restore;
        return;
    }
    wanted_ = {false, false, false};
    if (stage_ >= 0 && stage_ % 2 == 0) wanted_[static_cast<std::size_t>(stage_ / 2)] = true;
}

std::optional<WiringCheck::Duration> WiringCheck::settle() {
    const Levels levels = readInputs();
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (levels[i] < 0)
            return fail(say(QT_TRANSLATE_NOOP("WiringReport", "no reading of %1"),
                            named(kCheckedInputs[i])));
    const bool late = port_.reportsLate();
    const bool reported = !late || (lastSettled_ && *lastSettled_ != levels);
    const Duration most = late ? kMostPerRemoteOutput : kMostPerOutput;
    if ((previous_ && *previous_ == levels && reported) || waited_ >= most) {
        lastSettled_ = levels;
        settled(levels);
        return phase_ == Phase::Restore ? step() : switchOutputs(wanted_);
    }
    previous_ = levels;
    waited_ += kSettleStep;
    return kSettleStep;
}

// One settled reading: note it, then move on to the next switch.
void WiringCheck::settled(const Levels& levels) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const bool on = levels[i] == 1;
        report_.everOn[i] = report_.everOn[i] || on;
        report_.alwaysOn[i] = stage_ == -1 ? on : report_.alwaysOn[i] && on;
    }
    if (stage_ >= 0 && stage_ % 2 == 0) {
        const auto o = static_cast<std::size_t>(stage_ / 2);
        for (std::size_t i = 0; i < levels.size(); ++i)
            report_.reaches[o][i] = levels[i] == 1 && baseline_[i] != 1;
    } else {
        baseline_ = levels;  // all outputs off
    }
    ++stage_;
    skipUnswitchedStages();
}

std::optional<WiringCheck::Duration> WiringCheck::fail(std::string why) {
    report_.error = std::move(why);
    phase_ = Phase::Restore;
    return step();
}

void WiringCheck::switchToWanted() {
    for (std::size_t o = 0; o < kCheckedOutputs.size(); ++o)
        port_.switchOutput(port::numberOf(kCheckedOutputs[o]), wanted_[o]);
}

bool WiringCheck::outputReached(std::size_t o) {
    if (report_.notSwitched[o]) return true;
    return port_.level(port::numberOf(kCheckedOutputs[o])) == (wanted_[o] ? 1 : 0);
}

// An input the driver cannot report reads as off throughout: it has no
// reading, and it is said apart.
WiringCheck::Levels WiringCheck::readInputs() {
    Levels levels{};
    for (std::size_t i = 0; i < kCheckedInputs.size(); ++i)
        levels[i] = report_.notReported[i] ? 0 : port_.level(port::numberOf(kCheckedInputs[i]));
    return levels;
}

WiringReport WiringCheck::run(WiringPort& port, std::array<bool, 3> restoreTo) {
    WiringCheck check(port, restoreTo);
    while (const auto pause = check.step()) std::this_thread::sleep_for(*pause);
    return check.report();
}

}  // namespace linetester
