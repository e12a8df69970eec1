// The program itself on a remote port, against the tests' own server on
// 127.0.0.1: a server that floods, one that answers late, one that resets
// every connection. Each run has its own settings and lock folders, and no
// serial port of the machine is named.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pty_plug.h"
#include "test_server.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using remotetest::TestServer;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::waitUntil;

// The processor time a process has used, in seconds.
double processSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

// The program on server's port as COM1, with folders of its own.
struct ProgramOnServer {
    testsupport::TempDir directory;
    std::unique_ptr<ChildProcess> process;

    ProgramOnServer(const TestServer& server, std::vector<std::string> arguments) {
        process =
            std::make_unique<ChildProcess>(ChildOptions{LINETESTER_PROGRAM,
                                                        std::move(arguments),
                                                        {{"PORT_COM1", server.address()},
                                                         {"PORT_LOCK_DIR", directory.path()},
                                                         {"XDG_CONFIG_HOME", directory.path()},
                                                         {"QT_QPA_PLATFORM", "offscreen"}},
                                                        {"DISPLAY", "WAYLAND_DISPLAY"}});
    }
};

// The SET-CONTROL values a server received, without the heartbeats.
std::vector<std::uint8_t> switchesReceived(const TestServer& server) {
    std::vector<std::uint8_t> switches = server.controls();
    switches.erase(std::remove(switches.begin(), switches.end(), 7), switches.end());
    return switches;
}

// A server that keeps the socket full: the window opens the port, its
// start sequence reaches the server, the program takes well under a core,
// and SIGTERM sends RTS, DTR and the break off before the connection closes.
TEST(ProgramOnRemotePort, AFloodingServerLeavesTheProgramResponsive) {
    TestServer server(TestServer::Behaviour::Answers);
    server.flood(true);
    ProgramOnServer run(server, {});
    ASSERT_TRUE(waitUntil([&] { return switchesReceived(server).size() >= 3; }, 5s))
        << run.process->standardError();
    const double before = processSeconds(run.process->pid());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    const double share =
        (processSeconds(run.process->pid()) - before) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("the program during the flood: %.0f %% of a core\n", share * 100);
    EXPECT_LT(share, 0.6);
    ::kill(run.process->pid(), SIGTERM);
    const auto status = run.process->waitForExit(5s);
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0)) << run.process->standardError();
    EXPECT_TRUE(waitUntil([&] { return server.clientClosed(); }, 2s));
    const std::vector<std::uint8_t> switches = switchesReceived(server);
    ASSERT_GE(switches.size(), 6u) << "the start and the close sequence";
    EXPECT_EQ(std::vector<std::uint8_t>(switches.end() - 3, switches.end()),
              (std::vector<std::uint8_t>{12, 9, 6}))
        << "RTS off, DTR off, break off";
}

// --check-wiring on a server 130 ms away: the opening takes longer than
// OPENCOM's quarter second, and the check waits it out and runs to its end,
// rather than giving up with "the device has not answered yet".
TEST(ProgramOnRemotePort, TheWiringCheckWaitsForASlowServer) {
    TestServer server(TestServer::Behaviour::AnswersLate);
    server.report(0);  // nothing connected: every input off
    ProgramOnServer run(server, {"--check-wiring"});
    const auto status = run.process->waitForExit(30s);
    ASSERT_TRUE(status) << "the check hangs";
    const std::string said = run.process->standardError();
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 1))
        << testsupport::describeWaitStatus(*status) << "\n"
        << said;
    EXPECT_EQ(run.process->readLine(1s), "RTS → nothing; DTR → nothing; TXD → nothing") << said;
    const std::vector<std::uint8_t> switches = switchesReceived(server);
    EXPECT_GE(switches.size(), 6u) << "each output on and off";
}

// --run on a server 130 ms away: said before the steps that the times are
// the server's answers, and they are: a switch reaches its line with the
// answer, so the wait after it starts then.
TEST(ProgramOnRemotePort, ASequenceTellsTheServersTimes) {
    TestServer server(TestServer::Behaviour::AnswersLate);
    server.report(0);
    ProgramOnServer run(server, {"--run", "R1|W0.1|R0"});
    std::vector<std::string> lines;
    while (const auto line = run.process->readLine(10s)) lines.push_back(*line);
    const auto status = run.process->waitForExit(10s);
    ASSERT_TRUE(status) << "the sequence hangs";
    const std::string said = run.process->standardError();
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0)) << said;
    EXPECT_NE(said.find("COM1 is a remote port: its server makes each switch when the request "
                        "arrives, so the times below are when the server answered"),
              std::string::npos)
        << said;
    ASSERT_EQ(lines.size(), 3u);
    double answeredMs = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "R1 → at %lf ms", &answeredMs), 1) << lines[0];
    std::printf("R1 answered after %.1f ms\n", answeredMs);
    EXPECT_GE(answeredMs, TestServer::kLateByMs - 5);
    EXPECT_TRUE(lines[1].starts_with("W0.1 → ")) << lines[1];
    // The start sequence, RTS on and off, the close sequence.
    EXPECT_EQ(switchesReceived(server), (std::vector<std::uint8_t>{12, 9, 6, 11, 12, 12, 9, 6}));
}

}  // namespace
