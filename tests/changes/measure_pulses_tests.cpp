// --measure on the real program, on a pty given modem lines and edge counts
// by the modem-line layer, whose inputs the test drives at known moments.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fake_modem.h"
#include "pty_plug.h"
#include "scratch_lock_dir.h"
#include "wait_until.h"

namespace {

testsupport::ScratchLockDir* const lockDir = testsupport::registerScratchLockDir();

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Rig {
    testsupport::TempDir directory;
    testsupport::PtyPlug pty{directory.file("link")};
    testsupport::FakeModem modem{directory.path(), testsupport::EdgeCounts::Kept};

    std::unique_ptr<testsupport::ChildProcess> start(std::vector<std::string> arguments) {
        auto environment = modem.environment(pty.linkPath(), false);
        environment.emplace_back("FAKEMODEM_WIRING", "test");
        environment.emplace_back("XDG_CONFIG_HOME", directory.file("config"));
        arguments.push_back(pty.linkPath());
        return std::make_unique<testsupport::ChildProcess>(
            testsupport::ChildOptions{LINETESTER_PROGRAM, arguments, environment, {"DISPLAY"}});
    }
    // The program has opened the port and switched its outputs off: its
    // meters have started.
    bool measuring() const {
        return testsupport::waitUntil(
            [&] {
                int offs = 0;
                for (const auto& call : modem.log()) offs += call.call == "TIOCMBIC";
                return offs >= 2;
            },
            5s);
    }
};

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

Finished finish(testsupport::ChildProcess& program, std::chrono::milliseconds within) {
    Finished finished;
    while (const auto line = program.readLine(within)) finished.out += *line + '\n';
    finished.status = program.waitForExit(within).value_or(-1);
    finished.err = program.standardError();
    return finished;
}

struct Truth {
    double min = 0, mean = 0, max = 0, deviation = 0;
};

Truth truthOf(const std::vector<double>& ms) {
    Truth truth;
    truth.min = *std::min_element(ms.begin(), ms.end());
    truth.max = *std::max_element(ms.begin(), ms.end());
    truth.mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    double squares = 0;
    for (const double each : ms) squares += (each - truth.mean) * (each - truth.mean);
    truth.deviation = std::sqrt(squares / static_cast<double>(ms.size() - 1));
    return truth;
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The figures printed for a spread, against the moments the test drove.
// The stand-in's inputs are looked at every millisecond and each change is
// stamped at that look: an edge's stamp is 0 to 1 ms late, plus the time the
// scheduler takes to run the looking thread, which on a machine shared with
// builds was seen to reach 2 ms. A width or period, the difference of two
// stamps, is off by less than 1 ms from the looks alone; the extremes (min,
// max) are each one pulse's figure and get 3 ms, the looks and that delay.
// The lateness of the two edges mostly cancels over 100 pulses: 0.5 ms for
// the mean. The deviation can only grow by the stamps' own spread.
// The extremes only where every pulse was timed: a pulse the meter could
// only count (a read delayed past it) is most often the very one that sets
// the truth's shortest width or period, and which one it was is not known.
void expectNear(const QJsonObject& printed, const Truth& truth, const char* what,
                bool everyPulseTimed) {
    SCOPED_TRACE(what);
    if (everyPulseTimed) {
        EXPECT_NEAR(printed[QStringLiteral("min_ms")].toDouble(), truth.min, 3.0);
        EXPECT_NEAR(printed[QStringLiteral("max_ms")].toDouble(), truth.max, 3.0);
    }
    EXPECT_NEAR(printed[QStringLiteral("mean_ms")].toDouble(), truth.mean, 0.5);
    EXPECT_LT(printed[QStringLiteral("sd_ms")].toDouble(), truth.deviation + 1.5);
}

TEST(MeasurePulses, CtsToggledWithAKnownWidthAndPeriodGivesItsFigures) {
    Rig rig;
    auto program = rig.start({"--measure", "CTS", "--count", "100", "--json"});
    ASSERT_TRUE(rig.measuring()) << program->standardError();
    std::this_thread::sleep_for(100ms);
    // 4 ms on every 10 ms; each edge's real moment is the one recorded just
    // after the layer took it.
    constexpr auto kWidth = 4ms, kPeriod = 10ms;
    std::vector<Clock::time_point> rises, falls;
    const Clock::time_point start = Clock::now();
    for (int pulse = 0; pulse < 101; ++pulse) {
        std::this_thread::sleep_until(start + pulse * kPeriod);
        rig.modem.setInputs(TIOCM_CTS);
        rises.push_back(Clock::now());
        std::this_thread::sleep_until(start + pulse * kPeriod + kWidth);
        rig.modem.setInputs(0);
        falls.push_back(Clock::now());
    }
    const Finished finished = finish(*program, 10s);
    ASSERT_TRUE(testsupport::exitedWithCode(finished.status, 0))
        << testsupport::describeWaitStatus(finished.status) << "\n"
        << finished.err;
    const QJsonObject printed =
        QJsonDocument::fromJson(QByteArray::fromStdString(finished.out)).object();
    ASSERT_TRUE(printed[QStringLiteral("complete")].toBool()) << finished.out;
    const QJsonObject cts = printed[QStringLiteral("lines")].toArray().first().toObject();
    EXPECT_EQ(cts[QStringLiteral("line")].toString(), QStringLiteral("CTS"));
    // It stops at the 100th pulse: the 101st the test drove comes after.
    EXPECT_EQ(cts[QStringLiteral("pulses")].toInt(), 100) << finished.out;
    // A read that a busy machine delays past a whole pulse sees it only in
    // the counts: counted, both its edges said missed, and neither its width
    // nor the two periods around it timed. Most are read.
    const int counted = cts[QStringLiteral("counted_pulses")].toInt();
    EXPECT_LE(counted, 5) << finished.out;
    EXPECT_EQ(cts[QStringLiteral("missed_edges")].toInt(), 2 * counted) << finished.out;
    std::vector<double> widths, periods;
    for (std::size_t i = 0; i < 100; ++i) widths.push_back(msBetween(rises[i], falls[i]));
    for (std::size_t i = 1; i < 100; ++i) periods.push_back(msBetween(rises[i - 1], rises[i]));
    const QJsonObject width = cts[QStringLiteral("width")].toObject();
    const QJsonObject period = cts[QStringLiteral("period")].toObject();
    EXPECT_EQ(width[QStringLiteral("timed")].toInt(), 100 - counted);
    EXPECT_GE(period[QStringLiteral("timed")].toInt(), 99 - 2 * counted);
    expectNear(width, truthOf(widths), "width", counted == 0);
    expectNear(period, truthOf(periods), "period", counted == 0);
    std::printf("truth: width mean %.3f ms, period mean %.3f ms; printed: %s", truthOf(widths).mean,
                truthOf(periods).mean, finished.out.c_str());
}

// Pulses too short for any read are seen through the counts: counted, not
// timed, each with its two missed edges.
TEST(MeasurePulses, PulsesNoReadSawAreCountedAndTheirEdgesSaidMissed) {
    Rig rig;
    auto program = rig.start({"--measure", "dcd", "--count", "3"});
    ASSERT_TRUE(rig.measuring()) << program->standardError();
    std::this_thread::sleep_for(100ms);
    for (int pulse = 0; pulse < 3; ++pulse) {
        rig.modem.pulse(TIOCM_CAR);
        std::this_thread::sleep_for(30ms);
    }
    const Finished finished = finish(*program, 10s);
    EXPECT_TRUE(testsupport::exitedWithCode(finished.status, 0))
        << testsupport::describeWaitStatus(finished.status) << "\n"
        << finished.err;
    EXPECT_EQ(finished.out,
              "DCD: 3 pulses, 3 of them counted, not timed; width none timed; period none timed; "
              "edges missed between readings: 6\n");
}

// The count not reached before the timeout: what was seen, and 1.
TEST(MeasurePulses, ACountNotReachedBeforeTheTimeoutExitsWith1) {
    Rig rig;
    const Clock::time_point started = Clock::now();
    auto program = rig.start({"--measure", "RI,DSR", "--count", "5", "--timeout", "400ms"});
    const Finished finished = finish(*program, 10s);
    const double took = msBetween(started, Clock::now());
    EXPECT_TRUE(testsupport::exitedWithCode(finished.status, 1))
        << testsupport::describeWaitStatus(finished.status) << "\n"
        << finished.err;
    EXPECT_EQ(finished.out,
              "RI: 0 pulses, 0 of them counted, not timed; width none timed; period none timed; "
              "edges missed between readings: 0\n"
              "DSR: 0 pulses, 0 of them counted, not timed; width none timed; period none timed; "
              "edges missed between readings: 0\n");
    EXPECT_GE(took, 400);
    EXPECT_LT(took, 5000);
    EXPECT_EQ(rig.modem.outputs(), 0u) << rig.modem.describeOutputs();
}

TEST(MeasurePulses, APortThatCannotBeOpenedExitsWith2) {
    Rig rig;
    testsupport::ChildProcess program({LINETESTER_PROGRAM,
                                       {"--measure", "CTS", rig.directory.file("absent")},
                                       rig.modem.environment(rig.pty.linkPath(), false),
                                       {"DISPLAY"}});
    const Finished finished = finish(program, 10s);
    EXPECT_TRUE(testsupport::exitedWithCode(finished.status, 2))
        << testsupport::describeWaitStatus(finished.status);
    EXPECT_EQ(finished.out, "");
}

}  // namespace
