// The driver's edge counts and the thread that keeps a driver counting, on a
// pty given modem lines and counts by the modem-line layer. The test runs this
// same program a second time under the layer ("--child") and talks to it one
// line at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "child_process.h"
#include "edge_counts.h"
#include "fake_modem.h"
#include "pty_plug.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

// The child: "open", "counts" (CTS DCD DSR RI or the errno's name), "keep"
// (start a keeper), "waits" (waits it entered), "drop" (destroy it; answers
// the microseconds that took), "ri" (every or trailing).
int child() {
    int fd = -1;
    std::unique_ptr<port::InputWaiter> keeper;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "open") {
            fd = ::open(std::getenv("FAKEMODEM_DEVICE"), O_RDWR | O_NOCTTY);
            std::cout << (fd >= 0 ? "ok" : strerrorname_np(errno)) << std::endl;
        } else if (line == "counts") {
            std::array<std::uint32_t, 4> counts{};
            const int error = port::readEdgeCounts(fd, counts);
            if (error)
                std::cout << strerrorname_np(error) << std::endl;
            else
                std::cout << counts[0] << ' ' << counts[1] << ' ' << counts[2] << ' ' << counts[3]
                          << std::endl;
        } else if (line == "keep") {
            keeper = std::make_unique<port::InputWaiter>(fd, port::modemBitsOf(port::kInputBits));
            std::cout << "ok" << std::endl;
        } else if (line == "waits") {
            std::cout << (keeper ? keeper->waitsEntered() : -1) << std::endl;
        } else if (line == "drop") {
            const auto before = std::chrono::steady_clock::now();
            keeper.reset();
            std::cout << std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - before)
                             .count()
                      << std::endl;
        } else if (line == "ri") {
            std::cout << (port::riCountingOf(fd) == port::RiCounting::TrailingEdges ? "trailing"
                                                                                    : "every")
                      << std::endl;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}

struct Child {
    testsupport::TempDir directory;
    testsupport::PtyPlug pty{directory.file("link")};
    testsupport::FakeModem modem;
    std::unique_ptr<testsupport::ChildProcess> process;

    explicit Child(testsupport::EdgeCounts counts) : modem(directory.path(), counts) {
        process = std::make_unique<testsupport::ChildProcess>(testsupport::ChildOptions{
            "/proc/self/exe", {"--child"}, modem.environment(pty.linkPath(), false), {}});
    }
    std::string call(const std::string& command) {
        process->writeLine(command);
        return process->readLine(5s).value_or("<no answer to " + command + ">");
    }
};

TEST(EdgeCounts, ReadInTheTrackersOrder) {
    Child child(testsupport::EdgeCounts::Kept);
    ASSERT_EQ(child.call("open"), "ok");
    EXPECT_EQ(child.call("counts"), "0 0 0 0");
    child.modem.setInputs(TIOCM_CTS | TIOCM_DSR);
    child.modem.pulse(TIOCM_CAR);
    child.modem.pulse(TIOCM_RNG);
    child.modem.pulse(TIOCM_RNG);
    // CTS, DCD, DSR, RI
    EXPECT_EQ(child.call("counts"), "1 2 1 4");
    // A pty is no UART of the serial core.
    EXPECT_EQ(child.call("ri"), "every");
}

TEST(EdgeCounts, ADriverWithoutCountsSaysSo) {
    Child child(testsupport::EdgeCounts::NotKept);
    ASSERT_EQ(child.call("open"), "ok");
    EXPECT_EQ(child.call("counts"), "ENOTTY");
}

// The keeper stays in TIOCMIWAIT, enters it again after each change, and its
// destructor ends the wait at once.
TEST(EdgeCounts, TheKeeperWaitsAndIsWokenToEnd) {
    Child child(testsupport::EdgeCounts::Kept);
    ASSERT_EQ(child.call("open"), "ok");
    ASSERT_EQ(child.call("keep"), "ok");
    EXPECT_TRUE(testsupport::waitUntil([&] { return child.call("waits") == "1"; }, 2s));
    child.modem.setInputs(TIOCM_CTS);
    EXPECT_TRUE(testsupport::waitUntil([&] { return child.call("waits") == "2"; }, 2s))
        << "the wait did not end with the change and start again";
    child.modem.pulse(TIOCM_RNG);
    EXPECT_TRUE(testsupport::waitUntil([&] { return child.call("waits") == "3"; }, 2s));

    const long microseconds = std::stol(child.call("drop"));
    std::printf("keeper woken and joined in %ld us\n", microseconds);
    EXPECT_LT(microseconds, 100'000);
    const auto log = child.modem.log();
    std::vector<std::string> waits;
    for (const auto& call : log)
        if (call.call == "TIOCMIWAIT") waits.push_back(call.argument + " = " + call.result);
    EXPECT_EQ(waits, (std::vector<std::string>{"CTS|DCD|DSR|RI = 0", "CTS|DCD|DSR|RI = 0",
                                               "CTS|DCD|DSR|RI = -1 EINTR"}));
}

TEST(EdgeCounts, TheKeeperEndsByItselfWhereTheDriverHasNoWait) {
    Child child(testsupport::EdgeCounts::NotKept);
    ASSERT_EQ(child.call("open"), "ok");
    ASSERT_EQ(child.call("keep"), "ok");
    const long microseconds = std::stol(child.call("drop"));
    EXPECT_LT(microseconds, 100'000);
    EXPECT_EQ(child.modem.log().size(), 1u) << child.modem.logText();  // the open alone
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--child") == 0) return child();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
