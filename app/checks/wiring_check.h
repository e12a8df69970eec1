#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lines.h"

namespace linetester {

// What the wiring check needs of the port: switch an output and read the
// levels (the library's DTR/RTS/TXD and LEVEL, or a fake in tests).
class WiringPort {
public:
    virtual ~WiringPort() = default;
    // line is the number of DTR, RTS or TXD (port::numberOf).
    virtual void switchOutput(std::int32_t line, bool on) = 0;
    // As LEVEL: 1 or 0, -1 when there is no reading or the switch has not
    // reached the line (yet).
    virtual std::int32_t level(std::int32_t line) = 0;
    // Whether the inputs arrive only as a server reports them (a remote
    // port: ser2net reads the lines once a second), so that two readings
    // that agree say nothing until the server has reported the change.
    virtual bool reportsLate() const { return false; }
    // As LINEREPORTED: false for an input the port's driver cannot report
    // (cdc_acm's CTS), which then has no reading throughout.
    virtual bool reports(std::int32_t /*line*/) { return true; }
};

// The outputs and inputs in the order the check goes through and reports
// them ("RTS → CTS; DTR → DSR, DCD; TXD → RI").
constexpr std::array<port::Line, 3> kCheckedOutputs = {port::Line::Rts, port::Line::Dtr,
                                                       port::Line::Txd};
constexpr std::array<port::Line, 4> kCheckedInputs = {port::Line::Cts, port::Line::Dsr,
                                                      port::Line::Dcd, port::Line::Ri};

// The levels the outputs are to return to after a check, in the order of
// kCheckedOutputs as WiringCheck takes them, from the level of each line.
std::array<bool, 3> inCheckedOrder(const std::function<bool(port::Line)>& levelOf);

// What the check found.
struct WiringReport {
    // Empty, or why the check could not finish ("DTR not switched: ...").
    std::string error;
    // reaches[o][i]: input kCheckedInputs[i] followed output kCheckedOutputs[o].
    std::array<std::array<bool, 4>, 3> reaches{};
    std::array<bool, 4> alwaysOn{};     // on in every settled reading
    std::array<bool, 4> everOn{};       // on in at least one settled reading
    std::array<bool, 4> notReported{};  // the port's driver cannot report it
    // By kCheckedOutputs: never reached its level while others did (a
    // CDC-ACM adapter without break), so left out of the check.
    std::array<bool, 3> notSwitched{};

    // "RTS → CTS; DTR → DSR, DCD; TXD → RI" ("TXD → not switched")
    std::string map() const;
    // What the wiring matches, one line each: "full loopback plug",
    // "partial loopback plug: no DSR: the adapter may not bring it out",
    // "DCD stays on whatever the outputs do", "nothing connected"; then
    // what the adapter could not show: "CTS not reported by this adapter",
    // "TXD not switched by this adapter".
    std::vector<std::string> verdict() const;
    // 0 when an output reaches an input or an input is on, 1 when every input
    // stayed off throughout, 2 when the check could not be made.
    int exitCode() const;

private:
    std::vector<std::string> wiringVerdict() const;
};

// The wiring check, one step at a time so that a window can run it from a
// timer without ever waiting: from all outputs off, switch each output on
// alone, wait until the inputs settle (two reads kSettleStep apart agree, the
// first kSettleStep after the switch reached the line, at most
// kMostPerOutput after it), note which inputs
// follow, switch it off again. On a port whose server reports its lines late
// (WiringPort::reportsLate) the inputs settle only once they differ from the
// last settled reading and two reads agree, or kMostPerRemoteOutput after
// the switch: a wiring that does not follow costs that long each time. At the end the outputs go to
// restoreTo (by kCheckedOutputs: RTS, DTR, TXD).
class WiringCheck {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kSettleStep{20};
    static constexpr Duration kMostPerOutput{1000};
    static constexpr Duration kMostPerRemoteOutput{2500};

    WiringCheck(WiringPort& port, std::array<bool, 3> restoreTo);

    // Does the next bit of the check. Returns how long to wait before the next
    // call, or nothing once the check is over and report() is final.
    std::optional<Duration> step();
    const WiringReport& report() const { return report_; }
    // How many outputs (by kCheckedOutputs) the report has a finding for.
    std::size_t outputsChecked() const {
        return stage_ < 0 ? 0 : std::min<std::size_t>(kCheckedOutputs.size(), (stage_ + 1) / 2);
    }

    // Runs the whole check, sleeping between steps (the command line's way).
    static WiringReport run(WiringPort& port, std::array<bool, 3> restoreTo);

private:
    enum class Phase { SwitchAllOff, AwaitOutputs, Settle, Restore, AwaitRestore, Done };
    using Levels = std::array<std::int32_t, 4>;

    std::optional<Duration> switchOutputs(const std::array<bool, 3>& levels);
    std::optional<Duration> awaitOutputs();
    std::optional<Duration> settle();
    void settled(const Levels& levels);
    std::optional<Duration> fail(std::string why);
    // Switches each output to wanted_; whether output o has got there.
    void switchToWanted();
    bool outputReached(std::size_t o);
    std::optional<Duration> leaveOutUnswitched();
    void skipUnswitchedStages();
    Levels readInputs();

    WiringPort& port_;
    const std::array<bool, 3> restoreTo_;
    WiringReport report_;
    Phase phase_ = Phase::SwitchAllOff;
    std::array<bool, 3> wanted_{};
    // -1: the reading with all outputs off; then 2 * o for output o on and
    // 2 * o + 1 for it off again.
    int stage_ = -1;
    Duration waited_{0};  // since the last switch
    std::optional<Levels> previous_;
    std::optional<Levels> lastSettled_;
    Levels baseline_{};
};

}  // namespace linetester
