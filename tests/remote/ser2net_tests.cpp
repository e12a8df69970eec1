// The library on a remote port served by Debian's ser2net 4.3.11 on a pty
// whose modem lines the fakemodem layer keeps: switches reach the pty's
// lines, its inputs reach the library within ser2net's reporting time, and a
// ser2net that is killed and started again is a lost device that comes back
// with its levels. No library call may wait on the network meanwhile.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "call_timer.h"
#include "port.h"
#include "scratch_lock_dir.h"
#include "ser2net_rig.h"
#include "wait_until.h"

namespace {

using remotetest::CallTimer;
using remotetest::Ser2netRig;
using testsupport::FakeModem;
using testsupport::waitUntil;
using namespace std::chrono_literals;

// ser2net reads the device's lines once a second and reports a change only
// then; the library adds its read interval.
constexpr auto kServerReports = 1000ms;
constexpr auto kLibraryAdds = 50ms;

std::string portText() {
    char text[512];
    PORTTEXT(text, sizeof text);
    return text;
}

class OnSer2net : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.start();
        ::setenv("PORT_COM1", rig_.address().c_str(), 1);
        OPENCOM("COM1:9600,N,8,1");  // may wait a quarter second, by contract
        ASSERT_TRUE(poll([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
    }
    void TearDown() override {
        ::setenv("PORT_COM1", "loopback", 1);
        OPENCOM("COM1:9600,N,8,1");
        EXPECT_LT(timer_.slowestMs(), remotetest::kMostCallMs)
            << "slowest call: " << timer_.slowestName();
    }
    // Polls as the window does, every millisecond, timing every call.
    template <typename Condition>
    bool poll(Condition condition, std::chrono::milliseconds timeout) {
        return waitUntil(
            [&] {
                timer_("PORTSTATE", [] { return PORTSTATE(); });
                timer_("CTS", [] { return CTS(); });
                timer_("DCD", [] { return DCD(); });
                timer_("LEVEL", [] { return LEVEL(PORT_DTR); });
                return condition();
            },
            timeout, 1ms);
    }
    void switchTo(int line, bool on) {
        timer_("switch", [&] {
            (line == PORT_DTR ? DTR : line == PORT_RTS ? RTS : TXD)(on ? 1 : 0);
            return 0;
        });
    }
    Ser2netRig rig_;
    CallTimer timer_;
};

TEST_F(OnSer2net, EverySwitchReachesThePtysLines) {
    struct Step {
        int line;
        bool on;
        std::uint32_t outputs;  // the pty's outputs afterwards
    };
    // From the lines ser2net's open left (DTR and RTS on): the window's start
    // sequence (everything off), then each button.
    const Step steps[] = {
        {PORT_RTS, false, TIOCM_DTR},
        {PORT_DTR, false, 0},
        {PORT_TXD, false, 0},
        {PORT_DTR, true, TIOCM_DTR},
        {PORT_RTS, true, TIOCM_DTR | TIOCM_RTS},
        {PORT_TXD, true, TIOCM_DTR | TIOCM_RTS | FakeModem::kBreak},
        {PORT_TXD, false, TIOCM_DTR | TIOCM_RTS},
        {PORT_DTR, false, TIOCM_RTS},
        {PORT_RTS, false, 0},
    };
    for (const Step& step : steps) {
        switchTo(step.line, step.on);
        ASSERT_TRUE(poll([&] { return LEVEL(step.line) == (step.on ? 1 : 0); }, 2s))
            << "line " << step.line << " to " << step.on << ": " << portText();
        EXPECT_EQ(rig_.modem().outputs(), step.outputs)
            << "after line " << step.line << " to " << step.on << ": "
            << rig_.modem().describeOutputs();
    }
    EXPECT_NE(rig_.modem().logText().find("TIOCSBRK"), std::string::npos);
    EXPECT_NE(rig_.modem().logText().find("TIOCCBRK"), std::string::npos);
    EXPECT_EQ(PORTSTATE(), PORT_OPEN) << portText();
}

TEST_F(OnSer2net, InputsArriveWithinTheServersReportingTime) {
    ASSERT_TRUE(poll([] { return CTS() == 0 && DCD() == 0; }, 3s)) << portText();
    std::vector<double> latencies;
    const std::uint32_t sequence[] = {
        TIOCM_CTS, TIOCM_CTS | TIOCM_CAR, TIOCM_CAR, 0, TIOCM_CTS, 0, TIOCM_CAR, 0};
    for (const std::uint32_t inputs : sequence) {
        rig_.modem().setInputs(inputs);
        const auto changed = std::chrono::steady_clock::now();
        const int cts = (inputs & TIOCM_CTS) ? 1 : 0;
        const int dcd = (inputs & TIOCM_CAR) ? 1 : 0;
        ASSERT_TRUE(poll([&] { return CTS() == cts && DCD() == dcd; }, 3s)) << portText();
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - changed)
                .count());
        // The next change lands elsewhere in ser2net's second.
        std::this_thread::sleep_for(std::chrono::milliseconds(137 * latencies.size() % 500));
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("latency of a change through ser2net: min %.0f ms, median %.0f ms, max %.0f ms\n",
                latencies.front(), latencies[latencies.size() / 2], latencies.back());
    const double most =
        std::chrono::duration<double, std::milli>(kServerReports + kLibraryAdds).count();
    EXPECT_LT(latencies.back(), most);
}

TEST_F(OnSer2net, KilledServerIsLostAndBackWithTheLevels) {
    switchTo(PORT_DTR, true);
    switchTo(PORT_RTS, false);
    ASSERT_TRUE(poll([] { return LEVEL(PORT_DTR) == 1 && LEVEL(PORT_RTS) == 0; }, 2s));
    rig_.stop();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(poll([] { return PORTSTATE() == PORT_LOST; }, 2s)) << portText();
    std::printf("lost %.0f ms after ser2net was killed\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed)
                    .count());
    EXPECT_EQ(CTS(), -1);
    EXPECT_EQ(LEVEL(PORT_DTR), -1);
    rig_.start();  // the kernel raises DTR and RTS at its open of the pty
    ASSERT_TRUE(poll([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
    EXPECT_NE(portText().find("device back"), std::string::npos) << portText();
    EXPECT_EQ(LEVEL(PORT_DTR), 1);
    EXPECT_EQ(LEVEL(PORT_RTS), 0);
    EXPECT_EQ(rig_.modem().outputs(), static_cast<std::uint32_t>(TIOCM_DTR))
        << rig_.modem().describeOutputs();
}

// The real program's --check-wiring through ser2net on a pty wired like the
// loopback plug: it waits for the server's reports and names the plug.
TEST(WiringThroughSer2net, LoopbackPlugIsNamed) {
    Ser2netRig rig(true);
    rig.start();
    testsupport::TempDir home;
    testsupport::ChildProcess program(
        {LINETESTER_PROGRAM,
         {"--check-wiring", rig.address()},
         {{"XDG_CONFIG_HOME", home.path()}, {"QT_QPA_PLATFORM", "offscreen"}},
         {"DISPLAY", "PORT_COM1"}});
    std::string output;
    while (const auto line = program.readLine(40s)) output += *line + "\n";
    const auto status = program.waitForExit(5s);
    ASSERT_TRUE(status) << "still running; printed:\n" << output;
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0))
        << testsupport::describeWaitStatus(*status) << "\n"
        << program.standardError();
    EXPECT_EQ(output, "RTS → CTS; DTR → DSR, DCD; TXD → RI\nfull loopback plug\n")
        << program.standardError();
    EXPECT_NE(program.standardError().find("waiting up to 2.5 s per output"), std::string::npos)
        << program.standardError();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::registerScratchLockDir();
    return RUN_ALL_TESTS();
}
