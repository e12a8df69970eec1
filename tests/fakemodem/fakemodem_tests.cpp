// The modem-line layer itself, for what the tests of the library do not use
// but the benchmarks and other tests rely on: TIOCMSET, descriptors made by
// dup/dup2/fcntl and forgotten by close, other ttys left alone, the inputs
// word masked, the slow status read, the reset when a new device is opened.
//
// The test runs this same program a second time under the layer
// ("--probe"), which answers raw calls given one per line on stdin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "fake_modem.h"
#include "pty_plug.h"

namespace {

using namespace std::chrono_literals;

std::string answer(int result) {
    return result < 0 ? std::string("-1 ") + strerrorname_np(errno) : std::to_string(result);
}

// The probe: "open", "dup FD", "dup2 FD TARGET", "dupfd FD", "close FD",
// "get FD", "set|bis|bic FD BITS", "sbrk FD", "cbrk FD", "count FD" (the
// edge counts of CTS, DSR, RI and DCD), "other" (a pty
// the layer does not track). Answers the call's result, or the bits read.
int probe() {
    const char* device = std::getenv("FAKEMODEM_DEVICE");
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string call;
        int fd = -1, value = 0;
        words >> call >> fd >> value;
        if (call == "open") {
            std::cout << answer(::open(device, O_RDWR | O_NOCTTY)) << std::endl;
        } else if (call == "other") {
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            grantpt(master);
            unlockpt(master);
            std::cout << answer(::open(ptsname(master), O_RDWR | O_NOCTTY)) << std::endl;
        } else if (call == "dup") {
            std::cout << answer(::dup(fd)) << std::endl;
        } else if (call == "dup2") {
            std::cout << answer(::dup2(fd, value)) << std::endl;
        } else if (call == "dupfd") {
            std::cout << answer(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) << std::endl;
        } else if (call == "close") {
            std::cout << answer(::close(fd)) << std::endl;
        } else if (call == "get") {
            int bits = 0;
            const int result = ::ioctl(fd, TIOCMGET, &bits);
            std::cout << (result == 0 ? std::to_string(bits) : answer(result)) << std::endl;
        } else if (call == "set" || call == "bis" || call == "bic") {
            const unsigned long request = call == "set"   ? TIOCMSET
                                          : call == "bis" ? TIOCMBIS
                                                          : TIOCMBIC;
            std::cout << answer(::ioctl(fd, request, &value)) << std::endl;
        } else if (call == "count") {
            serial_icounter_struct counts{};
            const int result = ::ioctl(fd, TIOCGICOUNT, &counts);
            std::cout << (result == 0
                              ? std::to_string(counts.cts) + ' ' + std::to_string(counts.dsr) +
                                    ' ' + std::to_string(counts.rng) + ' ' +
                                    std::to_string(counts.dcd)
                              : answer(result))
                      << std::endl;
        } else if (call == "sbrk" || call == "cbrk") {
            std::cout << answer(::ioctl(fd, call == "sbrk" ? TIOCSBRK : TIOCCBRK)) << std::endl;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}

constexpr std::uint32_t kDtr = TIOCM_DTR, kRts = TIOCM_RTS, kBreak = testsupport::FakeModem::kBreak;

struct Probe {
    testsupport::TempDir directory;
    testsupport::PtyPlug pty{directory.file("link")};
    testsupport::FakeModem modem;
    std::unique_ptr<testsupport::ChildProcess> process;

    explicit Probe(bool loopback, const char* statusDelayUs = "0",
                   testsupport::EdgeCounts counts = testsupport::EdgeCounts::NotKept)
        : modem(directory.path(), counts) {
        auto environment = modem.environment(pty.linkPath(), loopback);
        environment.emplace_back("FAKEMODEM_STATUS_DELAY_US", statusDelayUs);
        process = std::make_unique<testsupport::ChildProcess>(
            testsupport::ChildOptions{"/proc/self/exe", {"--probe"}, environment, {}});
    }
    std::string call(const std::string& command) {
        process->writeLine(command);
        return process->readLine(5s).value_or("<no answer to " + command + ">");
    }
};

struct Step {
    const char* command;  // FD stands for the first tracked descriptor
    const char* answer;   // "" when the value does not matter (a new fd)
    std::uint32_t outputs;
};

TEST(FakeModem, KeepsTheLinesOfTheTrackedDescriptorsOnly) {
    Probe probe(true);
    const std::string fd = probe.call("open");
    ASSERT_GE(std::stoi(fd), 0);
    const std::string copy = probe.call("dup " + fd);
    const std::string other = probe.call("other");
    const Step steps[] = {
        // A new device comes up with DTR and RTS on; loopback: CTS, DSR, DCD.
        {"get FD", "", kDtr | kRts},
        {"set FD 0", "0", 0},
        {"sbrk FD", "0", kBreak},
        {"set FD 6", "0", kDtr | kRts | kBreak},  // TIOCMSET keeps the break
        {"bic COPY 4", "0", kDtr | kBreak},       // a dup is the same device
        {"bis COPY 4", "0", kDtr | kRts | kBreak},
        {"bic OTHER 4", "-1 ENOTTY", kDtr | kRts | kBreak},  // another pty has no lines
        {"cbrk FD", "0", kDtr | kRts},
        {"close COPY", "0", kDtr | kRts},
        {"bic COPY 2", "-1 EBADF", kDtr | kRts},
    };
    for (const Step& step : steps) {
        std::string command = step.command;
        for (const auto& [name, value] : {std::pair{"FD", fd}, {"COPY", copy}, {"OTHER", other}})
            if (const auto at = command.find(name); at != std::string::npos)
                command.replace(at, std::strlen(name), value);
        SCOPED_TRACE(command);
        const std::string got = probe.call(command);
        if (*step.answer) {
            EXPECT_EQ(got, step.answer);
        }
        EXPECT_EQ(probe.modem.outputs(), step.outputs);
    }
    EXPECT_EQ(probe.call("get " + fd),
              std::to_string(TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR));

    // A descriptor made by dup2 or fcntl onto a number is tracked too, and a
    // tracked number reused for something else is not.
    const std::string duplicated = probe.call("dupfd " + fd);
    EXPECT_EQ(probe.call("bic " + duplicated + " 2"), "0");
    EXPECT_EQ(probe.modem.outputs(), kRts);
    EXPECT_EQ(probe.call("dup2 " + other + " " + duplicated), duplicated);
    EXPECT_EQ(probe.call("bis " + duplicated + " 2"), "-1 ENOTTY");
    EXPECT_EQ(probe.call("dup2 " + fd + " " + other), other);
    EXPECT_EQ(probe.call("bis " + other + " 2"), "0");
    EXPECT_EQ(probe.modem.outputs(), kDtr | kRts);
}

TEST(FakeModem, InputsComeFromTheTestAndTheDeviceCanBePulled) {
    Probe probe(false, "20000");
    const std::string fd = probe.call("open");
    probe.call("set " + fd + " 0");
    // Only the four input bits count; the outputs are the layer's own.
    probe.modem.setInputs(TIOCM_CTS | TIOCM_RNG | TIOCM_DTR | TIOCM_LE);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(probe.call("get " + fd), std::to_string(TIOCM_CTS | TIOCM_RNG));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms) << "the status read was not slow";

    probe.pty.pull();
    EXPECT_EQ(probe.call("get " + fd), "-1 EIO");
    EXPECT_EQ(probe.call("bis " + fd + " 2"), "-1 EIO");
    EXPECT_EQ(probe.call("close " + fd), "0");
    // A new device behind the same name, even with the old one's number,
    // comes up with DTR and RTS on.
    probe.pty.plug();
    const std::string again = probe.call("open");
    EXPECT_EQ(probe.call("get " + again),
              std::to_string(TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_RNG));

    const auto log = probe.modem.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().call, "open");
    EXPECT_EQ(log.front().argument, probe.pty.linkPath());
    EXPECT_EQ(log.back().call, "TIOCMGET");
    EXPECT_EQ(log.back().result, "DTR|RTS|CTS|RI");
}

// TIOCGICOUNT: the edges the test drives, pulses no read can see, the edges
// of the loopback wiring; left to the pty, which counts nothing, unless asked.
TEST(FakeModem, CountsTheEdgesOfTheInputsWhenAsked) {
    Probe driven(false, "0", testsupport::EdgeCounts::Kept);
    const std::string fd = driven.call("open");
    struct CountStep {
        std::function<void(testsupport::FakeModem&)> drive;
        const char* counts;  // CTS DSR RI DCD
        std::uint32_t levels;
    };
    const CountStep steps[] = {
        {[](auto&) {}, "0 0 0 0", 0},
        {[](auto& m) { m.setInputs(TIOCM_CTS); }, "1 0 0 0", TIOCM_CTS},
        {[](auto& m) { m.setInputs(TIOCM_CTS | TIOCM_CAR); }, "1 0 0 1", TIOCM_CTS | TIOCM_CAR},
        {[](auto& m) { m.pulse(TIOCM_RNG); }, "1 0 2 1", TIOCM_CTS | TIOCM_CAR},
        {[](auto& m) { m.pulse(TIOCM_CTS | TIOCM_DSR); }, "3 2 2 1", TIOCM_CTS | TIOCM_CAR},
        {[](auto& m) { m.setInputs(TIOCM_DSR); }, "4 3 2 2", TIOCM_DSR},
    };
    driven.call("set " + fd + " 0");
    for (const CountStep& step : steps) {
        step.drive(driven.modem);
        EXPECT_EQ(driven.call("count " + fd), step.counts);
        EXPECT_EQ(driven.call("get " + fd), std::to_string(step.levels));
    }
    EXPECT_EQ(driven.modem.edgeCounts(), (std::array<std::uint32_t, 4>{4, 3, 2, 2}));
    driven.pty.pull();
    EXPECT_EQ(driven.call("count " + fd), "-1 EIO");

    Probe wired(true, "0", testsupport::EdgeCounts::Kept);
    const std::string wiredFd = wired.call("open");
    const std::pair<const char*, const char*> wiredSteps[] = {
        {"get FD", "0 0 0 0"},  // DTR and RTS came up with the device: no edge
        {"set FD 0", "1 1 0 1"}, {"sbrk FD", "1 1 1 1"}, {"bis FD 2", "1 2 1 2"},
        {"bis FD 2", "1 2 1 2"}, {"cbrk FD", "1 2 2 2"}, {"bis FD 4", "2 2 2 2"},
    };
    for (const auto& [command, counts] : wiredSteps) {
        std::string line = command;
        line.replace(line.find("FD"), 2, wiredFd);
        wired.call(line);
        EXPECT_EQ(wired.call("count " + wiredFd), counts) << line;
    }
    const auto log = wired.modem.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().call, "TIOCGICOUNT");
    EXPECT_EQ(log.back().result, "CTS 2 DSR 2 RI 2 DCD 2");

    Probe uncounted(false);
    const std::string uncountedFd = uncounted.call("open");
    uncounted.modem.setInputs(TIOCM_CTS);
    uncounted.modem.pulse(TIOCM_CTS);
    EXPECT_EQ(uncounted.call("count " + uncountedFd), "-1 ENOTTY");
    EXPECT_EQ(uncounted.modem.edgeCounts(), (std::array<std::uint32_t, 4>{}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) return probe();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
