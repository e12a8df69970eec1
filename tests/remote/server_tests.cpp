// The library on a remote port, against a test server of our own: a pulse
// told by delta bits, a server that never finishes the negotiation, one that
// stops answering, one that mixes garbage into its answers, and a connection
// that ends and comes back. Through port.h, as the window uses it, with no
// call allowed to wait on the network.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "call_timer.h"
#include "device_wakeups.h"
#include "port.h"
#include "scratch_lock_dir.h"
#include "test_server.h"
#include "unused_port.h"
#include "wait_until.h"

namespace {

using remotetest::CallTimer;
using remotetest::TestServer;
using testsupport::waitUntil;
using namespace std::chrono_literals;

// NOTIFY-MODEMSTATE bits.
constexpr std::uint8_t kCts = 0x10, kDeltaCts = 0x01, kDsr = 0x20;

std::string portText() {
    char text[512];
    PORTTEXT(text, sizeof text);
    return text;
}

// Each test's server is a local, so it is gone before TearDown runs. Calls routed through timed
// share one timer_, which expectNoSlowCall judges; calls made straight, as in the conditions, are
// not measured.
class RemotePort : public ::testing::Test {
protected:
    template <typename Call>
    auto timed(const char* name, Call call) {
        return timer_(name, call);
    }
    // PORT_COM1 has to be set before OPENCOM. The negotiation may still be under way when this
    // returns, so tests poll before they rely on the port.
    void openOn(const TestServer& server) {
        ::setenv("PORT_COM1", server.address().c_str(), 1);
        // OPENCOM may wait up to a quarter second, by contract: not timed.
        OPENCOM("COM1:9600,N,8,1");
    }
    // Polls as the window does, every millisecond, timing every call.
    template <typename Condition>
    bool pollUntil(Condition condition, std::chrono::milliseconds timeout) {
        // Each round makes the four timed calls first and asks the condition last, so a condition
        // that holds at once still leaves one timing of each call.
        return waitUntil(
            [&] {
                timed("PORTSTATE", [] { return PORTSTATE(); });
                timed("CTS", [] { return CTS(); });
                timed("LEVEL", [] { return LEVEL(PORT_DTR); });
                timed("PORTSERIAL", [] { return PORTSERIAL(); });
                return condition();
            },
            timeout, 1ms);
    }
    // Puts COM1 back on loopback and reads the change queue empty, so that the next test's
    // NEXTCHANGE does not meet rows of this one.
    void TearDown() override {
        ::setenv("PORT_COM1", "loopback", 1);
        OPENCOM("COM1:9600,N,8,1");
        port_change change;
        while (NEXTCHANGE(&change)) {
        }
    }
    void expectNoSlowCall() {
        EXPECT_LT(timer_.slowestMs(), remotetest::kMostCallMs)
            << "slowest call: " << timer_.slowestName();
    }
    CallTimer timer_;
};

TEST_F(RemotePort, OpensSaysRemoteAndReadsNoLevelBeforeTheFirstReport) {
    TestServer server(TestServer::Behaviour::Answers);
    openOn(server);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
    EXPECT_EQ(portText(), "COM1 " + server.address() +
                              " · remote port, lines as the server reports them · 9600 8N1");
    // The port is open, yet the server sends a modem state only when report() asks for it, so the
    // level must read as unknown (-1) and not as off.
    EXPECT_EQ(CTS(), -1) << "no report yet";
    server.report(kCts);
    EXPECT_TRUE(pollUntil([] { return CTS() == 1 && DSR() == 0; }, 1s));
    timed("DTR", [] {
        DTR(1);
        return 0;
    });
    EXPECT_TRUE(pollUntil([] { return LEVEL(PORT_DTR) == 1; }, 1s));
    // Exactly one value may have arrived: 8 for DTR(1). onCommand lists every one-byte
    // SET-CONTROL, so one sent by the opening itself would fail this.
    EXPECT_EQ(server.controls(), (std::vector<std::uint8_t>{8}));
}

// A server 130 ms away answers a switch a round trip later. The reads go on
// meanwhile: a report that arrives while the answer is awaited shows at
// once, and switches made together are answered together, in one round trip.
TEST_F(RemotePort, ReadsGoOnWhileSwitchesAwaitTheirAnswers) {
    TestServer server(TestServer::Behaviour::Distant);
    server.report(0);
    openOn(server);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN && CTS() == 0; }, 5s)) << portText();
    const auto switched = std::chrono::steady_clock::now();
    for (const auto output : {DTR, RTS, TXD})
        timed("switch", [output] {
            output(1);
            return 0;
        });
    server.report(kCts);
    ASSERT_TRUE(pollUntil([] { return CTS() == 1; }, 1s));
    EXPECT_NE(LEVEL(PORT_DTR), 1) << "the report waited for the switch's answer";
    ASSERT_TRUE(pollUntil(
        [] { return LEVEL(PORT_DTR) == 1 && LEVEL(PORT_RTS) == 1 && LEVEL(PORT_TXD) == 1; }, 3s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - switched);
    std::printf("three switches answered after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_GE(took.count(), TestServer::kLateByMs - 5);
    EXPECT_LT(took.count(), 2 * TestServer::kLateByMs) << "a round trip each, one after the other";
    EXPECT_EQ(server.controls(), (std::vector<std::uint8_t>{8, 11, 5}));
    expectNoSlowCall();
}

// At steady lines the device thread sleeps until the server sends, and is
// woken on a schedule only for the connection's liveness (the heartbeat and
// the answer waits), not for a read every millisecond.
TEST_F(RemotePort, AtSteadyLinesTheDeviceThreadSleeps) {
    TestServer server(TestServer::Behaviour::Answers);
    server.report(0);
    openOn(server);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN && CTS() == 0; }, 3s)) << portText();
    const long before = testsupport::deviceWakeups();
    std::this_thread::sleep_for(1s);
    const long wakeups = testsupport::deviceWakeups() - before;
    std::printf("device-thread wake-ups in 1 s at steady lines: %ld\n", wakeups);
    EXPECT_LE(wakeups, 40);
    server.report(kCts);
    EXPECT_TRUE(pollUntil([] { return CTS() == 1; }, 1s)) << "a report still wakes it";
}

TEST_F(RemotePort, PulseToldByDeltaBitsIsCountedAndLogged) {
    TestServer server(TestServer::Behaviour::Answers);
    openOn(server);
    server.report(kCts);
    ASSERT_TRUE(pollUntil([] { return CTS() == 1; }, 3s)) << portText();
    port_change change;
    while (NEXTCHANGE(&change)) {
    }
    server.report(kCts | kDeltaCts);  // CTS went off and on again between the server's looks
    // 0x11 has the same CTS level as the 0x10 before it, so comparing levels shows nothing; the
    // delta bit stands for two changes, off and on.
    ASSERT_TRUE(pollUntil([] { return CHANGES(PORT_CTS) == 2; }, 1s)) << CHANGES(PORT_CTS);
    EXPECT_EQ(CHANGESCOUNTED(), 1);
    std::vector<std::pair<int, int>> rows;  // level, how
    while (NEXTCHANGE(&change))
        if (change.line == PORT_CTS) rows.emplace_back(change.level, change.how);
    EXPECT_EQ(rows,
              (std::vector<std::pair<int, int>>{{0, PORT_SEEN_COUNTED}, {1, PORT_SEEN_COUNTED}}));
    EXPECT_EQ(CTS(), 1);
    expectNoSlowCall();
}

TEST_F(RemotePort, ServerThatNeverFinishesTheNegotiationFails) {
    TestServer server(TestServer::Behaviour::NeverNegotiates);
    openOn(server);
    // The server does accept the TCP connection; what runs out is the wait for its answer. The 4 s
    // leave room beyond the 2 s named in the text.
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_FAILED; }, 4s)) << portText();
    EXPECT_EQ(portText(), "COM1: cannot open " + server.address() +
                              ": the server did not finish the RFC 2217 negotiation within 2 s");
    EXPECT_EQ(CTS(), -1);
    expectNoSlowCall();
}

TEST_F(RemotePort, ServerThatStopsAnsweringIsSaidWithinThreeSecondsAndComesBack) {
    TestServer server(TestServer::Behaviour::Answers);
    openOn(server);
    server.report(kCts);
    ASSERT_TRUE(pollUntil([] { return CTS() == 1; }, 3s)) << portText();
    // The connection stays open and merely falls silent, which has to show as PORT_NOT_ANSWERING
    // and not as PORT_LOST.
    server.stall(true);
    const auto stalled = std::chrono::steady_clock::now();
    // A heartbeat goes out every second and is overdue after two.
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_NOT_ANSWERING; }, 4s)) << portText();
    const auto took = std::chrono::steady_clock::now() - stalled;
    // At worst a heartbeat was answered just before the stall: 1 s to the next one, 2 s until that
    // is overdue, and 100 ms for polling.
    EXPECT_LT(took, 3100ms);
    EXPECT_EQ(CTS(), -1);
    EXPECT_EQ(portText(), "COM1: device not answering: " + server.address());
    server.stall(false);
    // No new report is queued, so the CTS of 1 has to be the level known before the stall.
    EXPECT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN && CTS() == 1; }, 2s)) << portText();
    expectNoSlowCall();
}

TEST_F(RemotePort, GarbageAroundEveryAnswerChangesNothing) {
    TestServer server(TestServer::Behaviour::Garbage);
    openOn(server);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
    server.report(kCts | kDsr);
    // The overlong 107 in the garbage is filled with 0x5a, which has 0x10 set and 0x20 clear. Were
    // it taken for a report, DSR would read 0 here.
    EXPECT_TRUE(pollUntil([] { return CTS() == 1 && DSR() == 1 && DCD() == 0; }, 1s));
    timed("RTS", [] {
        RTS(1);
        return 0;
    });
    timed("TXD", [] {
        TXD(1);
        return 0;
    });
    EXPECT_TRUE(pollUntil([] { return LEVEL(PORT_RTS) == 1 && LEVEL(PORT_TXD) == 1; }, 1s));
    EXPECT_EQ(server.controls(), (std::vector<std::uint8_t>{11, 5}));
    EXPECT_EQ(PORTSTATE(), PORT_OPEN) << portText();
    expectNoSlowCall();
}

TEST_F(RemotePort, ClosedConnectionIsLostThenBackWithTheLevelsRestored) {
    TestServer server(TestServer::Behaviour::Answers);
    openOn(server);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
    timed("DTR", [] {
        DTR(1);
        return 0;
    });
    timed("RTS", [] {
        RTS(0);
        return 0;
    });
    ASSERT_TRUE(pollUntil([] { return LEVEL(PORT_DTR) == 1 && LEVEL(PORT_RTS) == 0; }, 1s));
    // Refusing comes before the drop; otherwise the library could reconnect at once and PORT_LOST
    // might pass between two polls.
    server.accept(false);
    server.dropClient();
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_LOST; }, 2s)) << portText();
    EXPECT_EQ(portText(),
              "COM1: device lost: " + server.address() + ": the server closed the connection");
    EXPECT_EQ(LEVEL(PORT_DTR), -1);
    server.accept(true);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 2s)) << portText();
    EXPECT_NE(portText().find("device back"), std::string::npos) << portText();
    EXPECT_EQ(LEVEL(PORT_DTR), 1);
    const std::vector<std::uint8_t> controls = server.controls();
    // 8 and 12 from the calls above, and the same two sent again on the new connection, make four.
    // Heartbeats can add values of their own, hence "at least" and a look at the last two alone.
    ASSERT_GE(controls.size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(controls.end() - 2, controls.end()),
              (std::vector<std::uint8_t>{8, 12}))
        << "DTR on and RTS off again";
    expectNoSlowCall();
}

// A server that refuses the connection is said as what happened, and that
// it is tried again: not as a device that does not exist.
TEST_F(RemotePort, ARefusedConnectionIsSaidAsSuchAndTriedAgain) {
    const std::string address =
        "rfc2217://127.0.0.1:" + std::to_string(testsupport::portNobodyListensOn());
    ::setenv("PORT_COM1", address.c_str(), 1);
    EXPECT_EQ(OPENCOM("COM1:9600,N,8,1"), 0);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_WAITING; }, 3s)) << portText();
    EXPECT_EQ(portText(), "COM1: cannot reach " + address +
                              ": connection refused — trying again at least every 4 s");
    EXPECT_EQ(LEVEL(PORT_DTR), -1);
    expectNoSlowCall();
}

// How many times text occurs in all.
std::size_t occurrences(const std::string& all, const std::string& text) {
    std::size_t count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
}

// A server silent for four seconds, twice: one line on standard error per
// spell, not one per read, and the port stays "not answering" through each
// spell rather than flickering back to open.
TEST_F(RemotePort, OneLinePerSpellOfSilence) {
    TestServer server(TestServer::Behaviour::Answers);
    openOn(server);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
    testing::internal::CaptureStderr();
    std::size_t spells = 0, flickers = 0;
    for (int spell = 0; spell < 2; ++spell) {
        server.stall(true);
        bool silent = false;
        pollUntil(
            [&] {
                if (PORTSTATE() == PORT_NOT_ANSWERING) silent = true;
                if (silent && PORTSTATE() != PORT_NOT_ANSWERING) ++flickers;
                return false;
            },
            4s);
        spells += silent;
        server.stall(false);
        pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 2s);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(spells, 2u);
    EXPECT_EQ(flickers, 0u);
    EXPECT_EQ(occurrences(said, "COM1: device not answering: " + server.address() + "\n"), 2u)
        << occurrences(said, "\n") << " lines";
    EXPECT_EQ(PORTSTATE(), PORT_OPEN) << portText();
}

// A server that loses the answer to one switch: that switch fails after its
// wait, and every later one is acknowledged by its own answer, not by the
// one before; the port is open and answering again.
TEST_F(RemotePort, ALostAnswerFailsOneSwitchOnly) {
    TestServer server(TestServer::Behaviour::Answers);
    openOn(server);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
    DTR(1);
    ASSERT_TRUE(pollUntil([] { return LEVEL(PORT_DTR) == 1; }, 1s));
    server.loseAnswerTo(9);
    DTR(0);
    pollUntil([] { return false; }, 2500ms);  // its wait ends
    EXPECT_EQ(LEVEL(PORT_DTR), -1);
    RTS(1);
    ASSERT_TRUE(pollUntil([] { return LEVEL(PORT_RTS) == 1; }, 3s)) << portText();
    DTR(0);
    RTS(0);
    TXD(1);
    EXPECT_TRUE(pollUntil(
        [] { return LEVEL(PORT_DTR) == 0 && LEVEL(PORT_RTS) == 0 && LEVEL(PORT_TXD) == 1; }, 2s))
        << portText();
    EXPECT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
    EXPECT_EQ(portText().find("refused"), std::string::npos) << portText();
    // Heartbeats answered meanwhile keep it open.
    pollUntil([] { return false; }, 2500ms);
    EXPECT_EQ(PORTSTATE(), PORT_OPEN) << portText();
}

// The processor time the library's device thread has used, in seconds.
double deviceThreadSeconds() {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "port-device") continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        total += double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    return total;
}

// A server that keeps the socket full from the first byte on: the port
// opens, a switch reaches the server and is acknowledged, reports still
// arrive, and the device thread takes a bounded share of a core.
TEST_F(RemotePort, AFloodingServerStillOpensSwitchesAndReports) {
    TestServer server(TestServer::Behaviour::Answers);
    server.flood(true);
    openOn(server);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
    const double before = deviceThreadSeconds();
    const auto started = std::chrono::steady_clock::now();
    DTR(1);
    EXPECT_TRUE(pollUntil([] { return LEVEL(PORT_DTR) == 1; }, 2s)) << portText();
    server.report(kCts);
    EXPECT_TRUE(pollUntil([] { return CTS() == 1; }, 2s)) << portText();
    pollUntil([] { return false; }, 2s);
    const double share =
        (deviceThreadSeconds() - before) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("device thread during the flood: %.0f %% of a core\n", share * 100);
    EXPECT_LT(share, 0.6);
    EXPECT_EQ(PORTSTATE(), PORT_OPEN) << portText();
    const std::vector<std::uint8_t> controls = server.controls();
    EXPECT_NE(std::find(controls.begin(), controls.end(), 8), controls.end()) << "DTR on";
    expectNoSlowCall();
}

// A server that floods and answers nothing is dropped, with a sentence; one
// that floods through the negotiation fails at the negotiation's limit.
TEST_F(RemotePort, AServerThatOnlyFloodsIsDropped) {
    {
        TestServer server(TestServer::Behaviour::Answers);
        openOn(server);
        ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_OPEN; }, 3s)) << portText();
        server.stall(true);
        server.flood(true);
        ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_LOST; }, 7s)) << portText();
        EXPECT_EQ(portText(), "COM1: device lost: " + server.address() +
                                  ": the server sent without pause and answered nothing, so the "
                                  "connection was dropped");
    }
    TestServer server(TestServer::Behaviour::NeverNegotiates);
    server.flood(true);
    openOn(server);
    ASSERT_TRUE(pollUntil([] { return PORTSTATE() == PORT_FAILED; }, 3500ms)) << portText();
    EXPECT_EQ(portText(), "COM1: cannot open " + server.address() +
                              ": the server did not finish the RFC 2217 negotiation within 2 s");
}

// The library's device threads now.
int deviceThreads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "port-device";
    }
    return count;
}

// Another port chosen while a flooding server holds the negotiation: the
// thread left behind ends at the negotiation's limit and closes its
// connection, rather than spinning on for as long as the flood lasts.
TEST_F(RemotePort, AnotherPortChosenDuringAFloodLeavesNothingBehind) {
    TestServer server(TestServer::Behaviour::NeverNegotiates);
    server.flood(true);
    openOn(server);
    ASSERT_TRUE(waitUntil([&] { return server.connected(); }, 1s));
    ::setenv("PORT_COM1", "loopback", 1);
    OPENCOM("COM1:9600,N,8,1");
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }, 3s)) << "connection kept";
    EXPECT_TRUE(waitUntil([] { return deviceThreads() == 1; }, 1s)) << deviceThreads();
}

// A server that resets every connection, at once or once it is ready: it
// is connected to less and less often, down to every 4 s, and that is said
// once. Twice a second would be 16 connections in the 8 s watched.
TEST_F(RemotePort, AServerThatResetsEveryConnectionIsTriedLessAndLessOften) {
    for (const auto behaviour :
         {TestServer::Behaviour::ResetsAtOnce, TestServer::Behaviour::ResetsWhenReady}) {
        TestServer server(behaviour);
        testing::internal::CaptureStderr();
        openOn(server);
        pollUntil([] { return false; }, 8s);
        const std::string said = testing::internal::GetCapturedStderr();
        const int connections = server.connections();
        std::printf("connections in 8 s: %d\n", connections);
        EXPECT_GE(connections, 4);
        EXPECT_LE(connections, 7);
        EXPECT_EQ(occurrences(said, server.address() +
                                        ": the server keeps ending the connection; trying again "
                                        "every 4 s\n"),
                  1u)
            << said;
        // Said as what happened, never as a device that does not exist.
        EXPECT_EQ(said.find("no such device"), std::string::npos) << said;
        if (behaviour == TestServer::Behaviour::ResetsAtOnce) {
            EXPECT_EQ(occurrences(said, "COM1: cannot reach " + server.address() +
                                            ": the server closed the connection during the "
                                            "RFC 2217 negotiation\n"),
                      1u)
                << said;
        }
        expectNoSlowCall();
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::registerScratchLockDir();
    return RUN_ALL_TESTS();
}
