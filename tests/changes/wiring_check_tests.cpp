// The wiring check against made-up wirings on a clock of its own: what it
// reports, how long it takes and that it leaves the outputs as asked.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "port.h"
#include "wiring_check.h"

namespace {

using linetester::WiringCheck;
using linetester::WiringPort;
using linetester::WiringReport;
using Ms = std::chrono::milliseconds;

// A port whose inputs are wired to its outputs by a table, on a clock that
// moves only when the check waits.
class FakeWiring : public WiringPort {
public:
    struct Rig {
        std::map<std::int32_t, std::set<std::int32_t>> wires;  // output -> inputs
        std::set<std::int32_t> stuckOn;                        // inputs on whatever happens
        Ms followAfter{0};         // how long an input takes to follow its output
        Ms switchTakes{0};         // how long a switch takes to reach the line
        bool switchFails = false;  // the device has no modem lines
        bool noReadings = false;   // the device is gone
        Ms flickerPeriod{0};       // RI flickers on its own with this period
        Ms reportLag{0};           // a remote port: inputs as a server reported them this late
        // A CDC-ACM adapter: outputs it cannot switch at all (no break),
        // inputs its driver cannot report (CTS, read -1 as the library
        // gives it).
        std::set<std::int32_t> unswitchable, unreported;

        Rig wired(std::map<std::int32_t, std::set<std::int32_t>> w) const {
            Rig s = *this;
            s.wires = std::move(w);
            return s;
        }
        Rig stuck(std::set<std::int32_t> inputs) const {
            Rig s = *this;
            s.stuckOn = std::move(inputs);
            return s;
        }
        Rig slow(Ms switching, Ms following) const {
            Rig s = *this;
            s.switchTakes = switching;
            s.followAfter = following;
            return s;
        }
        Rig failing() const {
            Rig s = *this;
            s.switchFails = true;
            return s;
        }
        Rig unread() const {
            Rig s = *this;
            s.noReadings = true;
            return s;
        }
        Rig reportedLate(Ms lag) const {
            Rig s = *this;
            s.reportLag = lag;
            return s;
        }
        Rig flickering(Ms period) const {
            Rig s = *this;
            s.flickerPeriod = period;
            return s;
        }
        Rig cdcAcm(std::set<std::int32_t> outputs, std::set<std::int32_t> inputs) const {
            Rig s = *this;
            s.unswitchable = std::move(outputs);
            s.unreported = std::move(inputs);
            return s;
        }
    };

    explicit FakeWiring(Rig setup) : setup_(std::move(setup)) {}

    void switchOutput(std::int32_t line, bool on) override {
        switches.push_back(name(line) + (on ? " on" : " off"));
        Output& output = outputs_[line];
        if (output.on != on) output.changedAt = now;
        output.on = on;
    }

    bool reportsLate() const override { return setup_.reportLag.count() > 0; }

    std::int32_t level(std::int32_t line) override {
        if (line <= PORT_TXD) {
            const Output& output = outputs_[line];
            if (setup_.switchFails || setup_.unswitchable.count(line) ||
                now - output.changedAt < setup_.switchTakes)
                return -1;
            return output.on ? 1 : 0;
        }
        if (setup_.noReadings || setup_.unreported.count(line)) return -1;
        if (setup_.stuckOn.count(line)) return 1;
        if (line == PORT_RI && setup_.flickerPeriod.count() &&
            (now / setup_.flickerPeriod) % 2 == 1)
            return 1;
        for (const auto& [output, inputs] : setup_.wires) {
            const Output& driver = outputs_[output];
            // A late report shows the output as it was reportLag ago.
            const bool changedSince = now - driver.changedAt < setup_.reportLag;
            const bool on = changedSince ? !driver.on : driver.on;
            if (inputs.count(line) && on &&
                now - driver.changedAt >= setup_.switchTakes + setup_.followAfter)
                return 1;
        }
        return 0;
    }

    bool reports(std::int32_t line) override { return !setup_.unreported.count(line); }

    // What the lines carry now, for the end of a check.
    std::array<bool, 3> outputLevels() {
        return {outputs_[PORT_RTS].on, outputs_[PORT_DTR].on, outputs_[PORT_TXD].on};
    }

    Ms now{0};
    std::vector<std::string> switches;

private:
    struct Output {
        bool on = true;  // a port raises DTR and RTS when opened; the check starts from any state
        Ms changedAt{-100000};
    };
    static std::string name(std::int32_t line) {
        return line == PORT_DTR ? "DTR" : line == PORT_RTS ? "RTS" : "TXD";
    }

    Rig setup_;
    std::map<std::int32_t, Output> outputs_;
};

struct WiringCase {
    const char* name;
    FakeWiring::Rig setup;
    std::array<bool, 3> restoreTo;  // RTS, DTR, TXD
    const char* map;
    std::vector<std::string> verdict;
    const char* error;
    int exitCode;
};

using Rig = FakeWiring::Rig;

const std::map<std::int32_t, std::set<std::int32_t>> kPlug = {
    {PORT_RTS, {PORT_CTS}}, {PORT_DTR, {PORT_DSR, PORT_DCD}}, {PORT_TXD, {PORT_RI}}};

const WiringCase kCases[] = {
    {"the loopback plug",
     Rig().wired(kPlug),
     {false, false, false},
     "RTS → CTS; DTR → DSR, DCD; TXD → RI",
     {"full loopback plug"},
     "",
     0},
    {"the loopback plug on a slow USB adapter",
     Rig().wired(kPlug).slow(Ms(40), Ms(30)),
     {true, true, false},
     "RTS → CTS; DTR → DSR, DCD; TXD → RI",
     {"full loopback plug"},
     "",
     0},
    {"an adapter without DSR",
     Rig().wired({{PORT_RTS, {PORT_CTS}}, {PORT_DTR, {PORT_DCD}}, {PORT_TXD, {PORT_RI}}}),
     {false, true, false},
     "RTS → CTS; DTR → DCD; TXD → RI",
     {"partial loopback plug: no DSR: the adapter may not bring it out"},
     "",
     0},
    {"an adapter with RTS and CTS only",
     Rig().wired({{PORT_RTS, {PORT_CTS}}}),
     {false, false, false},
     "RTS → CTS; DTR → nothing; TXD → nothing",
     {"partial loopback plug: no DSR, DCD, RI: the adapter may not bring them out"},
     "",
     0},
    {"the plug with DCD stuck on",
     Rig().wired(kPlug).stuck({PORT_DCD}),
     {false, false, false},
     "RTS → CTS; DTR → DSR; TXD → RI",
     {"partial loopback plug", "DCD stays on whatever the outputs do"},
     "",
     0},
    {"nothing but DCD, which is on",
     Rig().stuck({PORT_DCD}),
     {false, false, false},
     "RTS → nothing; DTR → nothing; TXD → nothing",
     {"DCD stays on whatever the outputs do"},
     "",
     0},
    {"crossed wires",
     Rig().wired({{PORT_RTS, {PORT_DSR}}, {PORT_DTR, {PORT_CTS}}}),
     {false, false, false},
     "RTS → DSR; DTR → CTS; TXD → nothing",
     {"not wired like the loopback plug"},
     "",
     0},
    {"nothing connected",
     Rig(),
     {true, false, true},
     "RTS → nothing; DTR → nothing; TXD → nothing",
     {"nothing connected"},
     "",
     1},
    {"the loopback plug behind a server that reports its lines late",
     Rig().wired(kPlug).reportedLate(Ms(900)),
     {false, true, false},
     "RTS → CTS; DTR → DSR, DCD; TXD → RI",
     {"full loopback plug"},
     "",
     0},
    {"an input that never settles",
     Rig().wired(kPlug).flickering(Ms(20)),
     {false, false, false},
     nullptr,
     {},
     "",
     0},
    // A CDC-ACM adapter whose device raises DCD and DSR while its own side
    // is open: no break, CTS made up by the driver.
    {"a CDC-ACM adapter",
     Rig().stuck({PORT_DCD, PORT_DSR}).cdcAcm({PORT_TXD}, {PORT_CTS}),
     {false, false, false},
     "RTS → nothing; DTR → nothing; TXD → not switched",
     {"DSR stays on whatever the outputs do", "DCD stays on whatever the outputs do",
      "CTS not reported by this adapter", "TXD not switched by this adapter"},
     "",
     0},
    {"a loopback plug on an adapter without CTS and break",
     Rig().wired(kPlug).cdcAcm({PORT_TXD}, {PORT_CTS}),
     {false, true, false},
     "RTS → nothing; DTR → DSR, DCD; TXD → not switched",
     {"partial loopback plug", "CTS not reported by this adapter",
      "TXD not switched by this adapter"},
     "",
     0},
    {"a device without modem lines",
     Rig().wired(kPlug).failing(),
     {false, false, false},
     nullptr,
     {},
     "RTS not switched",
     2},
    {"a device that gives no readings",
     Rig().wired(kPlug).unread(),
     {true, true, false},
     nullptr,
     {},
     "no reading of CTS",
     2},
};

void PrintTo(const WiringCase& c, std::ostream* out) { *out << c.name; }

class Wiring : public ::testing::TestWithParam<WiringCase> {};

TEST_P(Wiring, ReportsTheWiringAndRestoresTheOutputs) {
    const WiringCase& c = GetParam();
    FakeWiring port(c.setup);
    WiringCheck check(port, c.restoreTo);
    int steps = 0;
    while (const auto pause = check.step()) {
        ASSERT_GE(pause->count(), 0);
        port.now += *pause;
        ASSERT_LT(++steps, 10'000) << "the check does not end";
    }
    const WiringReport& report = check.report();
    std::printf("%s: %lld ms on the check's clock\n", c.name,
                static_cast<long long>(port.now.count()));

    EXPECT_EQ(report.error, c.error);
    EXPECT_EQ(report.exitCode(), c.exitCode);
    if (c.map) {
        EXPECT_EQ(report.map(), c.map);
        EXPECT_EQ(report.verdict(), c.verdict);
    }
    // At most a second for each of the seven settled readings and the
    // switches, the restore included.
    EXPECT_LE(port.now, Ms(7 * 1000 + 8 * 1000));
    // Every output is off before each one is switched on alone, and the
    // outputs end as asked.
    ASSERT_GE(port.switches.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(port.switches.begin(), port.switches.begin() + 3),
              (std::vector<std::string>{"RTS off", "DTR off", "TXD off"}));
    EXPECT_EQ(port.outputLevels(), c.restoreTo);
}

INSTANTIATE_TEST_SUITE_P(Wirings, Wiring, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Each output alone: switched on while the others are off, then off again.
TEST(Wiring, SwitchesOneOutputAtATime) {
    FakeWiring port(Rig().wired(kPlug));
    WiringCheck check(port, {false, true, false});
    while (const auto pause = check.step()) port.now += *pause;
    const std::vector<std::string> lines = {
        "RTS off", "DTR off", "TXD off",  // from all off
        "RTS on",  "DTR off", "TXD off",  // RTS alone
        "RTS off", "DTR off", "TXD off",  //
        "RTS off", "DTR on",  "TXD off",  // DTR alone
        "RTS off", "DTR off", "TXD off",  //
        "RTS off", "DTR off", "TXD on",   // TXD alone
        "RTS off", "DTR off", "TXD off",  //
        "RTS off", "DTR on",  "TXD off",  // back to what was commanded
    };
    EXPECT_EQ(port.switches, lines);
}

// Inputs count as settled only once two reads 20 ms apart agree.
TEST(Wiring, WaitsForTheInputsToSettle) {
    FakeWiring quick(Rig().wired(kPlug));
    WiringCheck quickCheck(quick, {false, false, false});
    while (const auto pause = quickCheck.step()) quick.now += *pause;

    FakeWiring slow(Rig().wired(kPlug).slow(Ms(0), Ms(30)));
    WiringCheck slowCheck(slow, {false, false, false});
    while (const auto pause = slowCheck.step()) slow.now += *pause;

    std::printf("quick plug %lld ms, slow plug %lld ms\n",
                static_cast<long long>(quick.now.count()),
                static_cast<long long>(slow.now.count()));
    // Seven settled readings of two reads each, the first a step after the
    // switch; an input that follows late costs a read more each time it
    // follows.
    EXPECT_EQ(quick.now, Ms(7 * 40));
    EXPECT_EQ(slow.now, quick.now + Ms(3 * 20));
    EXPECT_EQ(slowCheck.report().verdict(), std::vector<std::string>{"full loopback plug"});
}

}  // namespace
