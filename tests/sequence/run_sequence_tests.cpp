// The real program's --run on a pty given modem lines by the modem-line
// layer, whose log has every switch the driver was asked for with its time:
// each preset's switches in order and its waits' lengths as the layer saw
// them, DTR and RTS together in one call, waits for an input met and not
// met, a sequence that cannot be read, and a stop signal mid-wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_modem.h"
#include "pty_plug.h"
#include "read_file.h"
#include "scratch_lock_dir.h"

namespace {

testsupport::ScratchLockDir* const lockDir = testsupport::registerScratchLockDir();

using namespace std::chrono_literals;
using Environment = std::vector<std::pair<std::string, std::string>>;

// A wait's length as the layer saw it, against its plan: within 2 ms on an
// idle machine; the bound leaves room for a loaded one, and each test prints
// the real figures.
constexpr double kLateMsAllowed = 15;
constexpr double kEarlyMsAllowed = 0.2;

struct Switch {
    std::string step;  // in the notation: "D1", "U0,1", "T1"
    double ms = 0;     // the layer's stamp, CLOCK_MONOTONIC
};

struct Rig {
    testsupport::TempDir directory;
    testsupport::PtyPlug pty{directory.file("link")};
    testsupport::FakeModem modem{directory.path(), testsupport::EdgeCounts::Kept};

    Environment environment(const std::string& wiring = "test") const {
        Environment environment = modem.environment(pty.linkPath(), wiring == "loopback");
        for (auto& [name, value] : environment)
            if (name == "FAKEMODEM_WIRING") value = wiring;
        environment.emplace_back("XDG_CONFIG_HOME", directory.file("config"));
        return environment;
    }
    // Every switch the layer was asked for, in its order.
    std::vector<Switch> switches() const {
        std::vector<Switch> made;
        for (const auto& call : modem.log()) {
            const double ms = double(call.nanoseconds) / 1e6;
            const auto bit = [&](const char* line) {
                return call.argument.find(line) != std::string::npos;
            };
            const std::string level = call.call == "TIOCMBIS" ? "1" : "0";
            if (call.call == "TIOCMBIS" || call.call == "TIOCMBIC")
                // The open lowers both at once: "DR0".
                made.push_back(
                    {(bit("DTR") ? std::string("D") : "") + (bit("RTS") ? "R" : "") + level, ms});
            else if (call.call == "TIOCSBRK" || call.call == "TIOCCBRK")
                made.push_back({call.call == "TIOCSBRK" ? "T1" : "T0", ms});
            else if (call.call == "TIOCMSET")
                made.push_back(
                    {std::string("U") + (bit("DTR") ? "1" : "0") + "," + (bit("RTS") ? "1" : "0"),
                     ms});
        }
        return made;
    }
    std::vector<std::string> steps() const {
        std::vector<std::string> names;
        for (const Switch& s : switches()) names.push_back(s.step);
        return names;
    }
    bool opened() const {
        for (const auto& call : modem.log())
            if (call.call == "open") return true;
        return false;
    }
};

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
    double ms = 0;
};

Finished run(const std::vector<std::string>& arguments, const Environment& environment) {
    const auto started = std::chrono::steady_clock::now();
    testsupport::ChildProcess child({LINETESTER_PROGRAM, arguments, environment, {"DISPLAY"}});
    child.closeInput();
    Finished finished;
    while (const auto line = child.readLine(20s)) finished.out += *line + '\n';
    finished.status = child.waitForExit(20s).value_or(-1);
    finished.err = child.standardError();
    finished.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    return finished;
}

// The open lowers DTR and RTS in one call, then the start sequence switches
// each output off; the close sequence does so again.
std::vector<std::string> withOpenAndClose(std::vector<std::string> steps) {
    std::vector<std::string> all = {"DR0", "R0", "D0", "T0"};
    all.insert(all.end(), steps.begin(), steps.end());
    all.insert(all.end(), {"R0", "D0", "T0"});
    return all;
}

struct PresetCase {
    const char* name;
    std::vector<std::string> switches;  // between the start and the close sequence
    // Each wait: the index of the switch before it and its length.
    std::vector<std::pair<std::size_t, double>> waits;
    std::size_t lines;  // printed, one per step
};

// Indexes count the open's switch and the start sequence's three first.
const PresetCase kPresets[] = {
    {"esptool-classic", {"D0", "R1", "D1", "R0", "D0"}, {{5, 100}, {7, 50}}, 7},
    {"esptool-tight", {"U0,0", "U1,1", "U0,1", "U1,0", "U0,0", "D0"}, {{6, 100}, {7, 50}}, 8},
    {"esptool-hard", {"R1", "R0"}, {{4, 100}}, 3},
    {"arduino", {"U0,0", "U1,1"}, {{4, 250}}, 4},
    {"console-break", {"T1", "T0"}, {{4, 1000}}, 1},
};

class Preset : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Preset, MakesExactlyItsSwitchesAndHoldsItsWaits) {
    const PresetCase& c = GetParam();
    Rig rig;
    const Finished finished = run({"--run", c.name, rig.pty.linkPath()}, rig.environment());
    ASSERT_TRUE(testsupport::exitedWithCode(finished.status, 0))
        << testsupport::describeWaitStatus(finished.status) << finished.err;
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(std::count(finished.out.begin(), finished.out.end(), '\n'), long(c.lines))
        << finished.out;
    const std::vector<Switch> made = rig.switches();
    ASSERT_EQ(rig.steps(), withOpenAndClose(c.switches)) << rig.modem.logText();
    for (const auto& [before, planned] : c.waits) {
        const double measured = made[before + 1].ms - made[before].ms;
        std::printf("%s: wait of %.0f ms after %s: %.3f ms\n", c.name, planned,
                    made[before].step.c_str(), measured);
        EXPECT_GE(measured, planned - kEarlyMsAllowed);
        EXPECT_LE(measured, planned + kLateMsAllowed);
    }
    std::printf("%s", finished.out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Presets, Preset, ::testing::ValuesIn(kPresets), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST(RunSequence, SwitchesDtrAndRtsInOneCall) {
    Rig rig;
    const Finished finished =
        run({"--run", "U0,1|W10ms|U1,0|U1,1", rig.pty.linkPath()}, rig.environment());
    ASSERT_TRUE(testsupport::exitedWithCode(finished.status, 0)) << finished.err;
    // One TIOCMSET each, nothing of DTR or RTS alone between them.
    EXPECT_EQ(rig.steps(), withOpenAndClose({"U0,1", "U1,0", "U1,1"})) << rig.modem.logText();
    EXPECT_NE(finished.out.find("U0,1 → at "), std::string::npos) << finished.out;
    EXPECT_EQ(finished.out.find("different moments"), std::string::npos) << finished.out;
    EXPECT_NE(finished.out.find(": DTR and RTS in one call\n"), std::string::npos) << finished.out;
}

TEST(RunSequence, WaitForAnInputMetAndNotMet) {
    {
        Rig rig;  // RTS comes back as CTS
        const Finished met =
            run({"--run", "R1|?CTS=1/500ms|R0", rig.pty.linkPath()}, rig.environment("loopback"));
        EXPECT_TRUE(testsupport::exitedWithCode(met.status, 0)) << met.out << met.err;
        EXPECT_NE(met.out.find("?CTS=1/500ms → met after "), std::string::npos) << met.out;
        EXPECT_EQ(rig.steps(), withOpenAndClose({"R1", "R0"}));
    }
    {
        Rig rig;  // nothing wired: CTS stays off
        const Finished notMet =
            run({"--run", "R1|?CTS=1/300ms|R0", rig.pty.linkPath()}, rig.environment("test"));
        EXPECT_TRUE(testsupport::exitedWithCode(notMet.status, 1)) << notMet.out << notMet.err;
        EXPECT_NE(notMet.out.find("?CTS=1/300ms → not met: CTS did not read 1 in "),
                  std::string::npos)
            << notMet.out;
        // The steps after it are not run; the close sequence is.
        const std::vector<Switch> made = rig.switches();
        ASSERT_EQ(rig.steps(), withOpenAndClose({"R1"})) << rig.modem.logText();
        const double waited = made[5].ms - made[4].ms;
        std::printf("not met: R1 to the close sequence %.1f ms\n", waited);
        EXPECT_GE(waited, 300);
    }
}

// A plain pty has no modem lines: its driver refuses the switch, and the
// step says so with the port's words.
TEST(RunSequence, ALineThatRefusesItsSwitchEndsTheRunWithOne) {
    testsupport::TempDir directory;
    testsupport::PtyPlug pty{directory.file("link")};
    const Finished finished = run({"--run", "D1|W0.1|D0", pty.linkPath()},
                                  {{"XDG_CONFIG_HOME", directory.file("config")}});
    EXPECT_TRUE(testsupport::exitedWithCode(finished.status, 1))
        << testsupport::describeWaitStatus(finished.status) << finished.err;
    EXPECT_TRUE(finished.out.starts_with("D1 → not switched: COM1 ")) << finished.out;
    EXPECT_NE(finished.out.find("DTR not switched: this device has no modem control lines\n"),
              std::string::npos)
        << finished.out;
    EXPECT_EQ(std::count(finished.out.begin(), finished.out.end(), '\n'), 1) << finished.out;
}

TEST(RunSequence, ASequenceThatCannotBeReadOpensNothing) {
    const struct {
        const char* sequence;
        const char* err;
    } cases[] = {
        {"D1|W100|D0",
         "linetester: --run: step 2 (character 4) \"W100\": a number without a unit is seconds, "
         "and 10 or more is refused as likely meant in milliseconds: write the unit, W100ms or "
         "W100s\n"},
        {"D1|X|D0",
         "linetester: --run: step 2 (character 4) \"X\": not a step: a step starts with D, R, U, "
         "W, B, T or ?\n"},
        {"esptool-classik",
         "linetester: --run: step 1 (character 1) \"esptool-classik\": neither a step nor a "
         "preset: the presets are esptool-classic, esptool-tight, esptool-hard, arduino and "
         "console-break\n"},
    };
    for (const auto& c : cases) {
        Rig rig;
        const Finished finished = run({"--run", c.sequence, rig.pty.linkPath()}, rig.environment());
        EXPECT_TRUE(testsupport::exitedWithCode(finished.status, 2)) << c.sequence;
        EXPECT_EQ(finished.err, c.err);
        EXPECT_EQ(finished.out, "");
        EXPECT_FALSE(rig.opened()) << rig.modem.logText();
    }
}

TEST(RunSequence, StopSignalMidWaitRunsTheCloseSequence) {
    Rig rig;
    testsupport::ChildProcess program({LINETESTER_PROGRAM,
                                       {"--run", "D1|T1|W5s|D0", rig.pty.linkPath()},
                                       rig.environment(),
                                       {"DISPLAY"}});
    // The line of T1 comes once it reached its line: the wait is under way.
    ASSERT_TRUE(program.readLine(5s));
    ASSERT_TRUE(program.readLine(5s));
    const auto signalled = std::chrono::steady_clock::now();
    kill(program.pid(), SIGTERM);
    const auto status = program.waitForExit(5s);
    ASSERT_TRUE(status);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalled)
            .count();
    std::printf("SIGTERM to exit: %.1f ms\n", ms);
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 2))
        << testsupport::describeWaitStatus(*status);
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(rig.steps(), withOpenAndClose({"D1", "T1"})) << rig.modem.logText();
    EXPECT_EQ(rig.modem.outputs(), 0u) << rig.modem.describeOutputs();
    EXPECT_NE(program.standardError().find("sequence stopped by SIGTERM"), std::string::npos)
        << program.standardError();
}

TEST(RunSequence, JsonAndLogHaveEveryStep) {
    Rig rig;
    const std::string log = rig.directory.file("changes.csv");
    const Finished finished = run(
        {"--run", "esptool-hard", "--json", "--log", log, rig.pty.linkPath()}, rig.environment());
    ASSERT_TRUE(testsupport::exitedWithCode(finished.status, 0)) << finished.err;
    EXPECT_NE(
        finished.out.find("{\"step\":1,\"text\":\"R1\",\"kind\":\"switch\",\"result\":\"done\""),
        std::string::npos)
        << finished.out;
    EXPECT_NE(finished.out.find("{\"step\":2,\"text\":\"W0.1\",\"kind\":\"wait\",\"result\":"
                                "\"done\",\"planned_ms\":100.000,\"measured_ms\":"),
              std::string::npos)
        << finished.out;
    EXPECT_NE(finished.out.find("{\"step\":3,\"text\":\"R0\""), std::string::npos) << finished.out;
    const std::string rows = testsupport::readWholeFile(log);
    const auto at = [&](const char* row) { return rows.find(row); };
    EXPECT_NE(at(",RTS,1,switched"), std::string::npos) << rows;
    EXPECT_NE(rows.find(",RTS,0,switched", at(",RTS,1,switched")), std::string::npos) << rows;
    EXPECT_NE(at(",0,closed"), std::string::npos) << rows;
}

// The figure: W0.1 a hundred times in one run, planned against what the
// layer saw between the switches around each wait. Printed, and bounded as
// the presets are.
TEST(RunSequence, HundredWaitsOfATenthOfASecond) {
    Rig rig;
    std::string sequence = "D1";
    for (int i = 0; i < 100; ++i) sequence += i % 2 ? "|W0.1|D1" : "|W0.1|D0";
    const Finished finished = run({"--run", sequence, rig.pty.linkPath()}, rig.environment());
    ASSERT_TRUE(testsupport::exitedWithCode(finished.status, 0)) << finished.err;
    const std::vector<Switch> made = rig.switches();
    ASSERT_EQ(made.size(), 4u + 101u + 3u);
    std::vector<double> gaps;
    for (std::size_t i = 4; i < 4 + 100; ++i) gaps.push_back(made[i + 1].ms - made[i].ms);
    std::sort(gaps.begin(), gaps.end());
    std::printf("W0.1 x100 on a pty, the layer's stamps: min %.3f p50 %.3f p99 %.3f max %.3f ms\n",
                gaps.front(), gaps[49], gaps[98], gaps.back());
    EXPECT_GE(gaps.front(), 100 - kEarlyMsAllowed);
    EXPECT_LE(gaps[98], 100 + kLateMsAllowed);
}

}  // namespace
