// Change counts and change events through the library's C functions, on a
// pty given modem lines and edge counts by the modem-line layer. The test runs
// this same program a second time under the layer ("--child"), which ticks
// like the window (every input read once a millisecond) and answers commands
// given one per line.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "fake_modem.h"
#include "port.h"
#include "pty_plug.h"
#include "scratch_lock_dir.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

const char* lineName(std::int32_t line) {
    static const char* const kNames[] = {"device", "DTR", "RTS", "TXD", "CTS", "DCD", "DSR", "RI"};
    return line >= 0 && line <= PORT_RI ? kNames[line] : "?";
}

const char* howName(std::int32_t how) {
    static const char* const kNames[] = {"?", "read", "counted", "switched", "lost", "back"};
    return how >= 1 && how <= 5 ? kNames[how] : "?";
}

// What the port must already show when the change that announces a loss or
// a return is taken: " (state 2, CTS changes 0, counted 1)" where it does
// not, empty where it does.
std::string disagreementAt(const port_change& change) {
    struct Shown {
        std::int32_t how;
        std::int32_t state;
        bool countsShown;  // CHANGES gives counts, not -1
    };
    static constexpr Shown kShown[] = {{PORT_SEEN_LOST, PORT_LOST, false},
                                       {PORT_SEEN_BACK, PORT_OPEN, true}};
    for (const Shown& shown : kShown) {
        if (change.how != shown.how) continue;
        const std::int32_t state = PORTSTATE();
        const std::int32_t changes = CHANGES(PORT_CTS);
        const std::int32_t counted = CHANGESCOUNTED();
        if (state == shown.state && (changes >= 0) == shown.countsShown &&
            (shown.countsShown || counted == 0))
            return "";
        return " (state " + std::to_string(state) + ", CTS changes " + std::to_string(changes) +
               ", counted " + std::to_string(counted) + ")";
    }
    return "";
}

// The child. Commands: "open" (OPENCOM, answers its result), "counts"
// (CHANGES of CTS DCD DSR RI and CHANGESCOUNTED), "changes" (every change
// taken since the last "changes", as "CTS 1 read,DCD 1 counted,..."),
// "reset", "dtr|rts|txd 0|1", "other N" (CHANGES of line N).
int child() {
    std::vector<port_change> taken;
    std::vector<std::string> notes;  // by taken change: what disagreed as it was taken
    for (;;) {
        // The window's tick: every input read, every change taken.
        CTS();
        DCD();
        DSR();
        RI();
        for (port_change change{}; NEXTCHANGE(&change);) {
            taken.push_back(change);
            notes.push_back(disagreementAt(change));
        }

        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, 1) <= 0) continue;
        std::string line;
        if (!std::getline(std::cin, line)) return 0;
        std::istringstream words(line);
        std::string command;
        int value = 0;
        words >> command >> value;
        if (command == "open") {
            std::cout << OPENCOM("COM1:9600,N,8,1") << std::endl;
        } else if (command == "counts") {
            std::cout << CHANGES(PORT_CTS) << ' ' << CHANGES(PORT_DCD) << ' ' << CHANGES(PORT_DSR)
                      << ' ' << CHANGES(PORT_RI) << " counted " << CHANGESCOUNTED() << std::endl;
        } else if (command == "changes") {
            std::string text;
            bool sameStamp = true;
            for (std::size_t i = 0; i < taken.size(); ++i) {
                if (!text.empty()) text += ',';
                text += std::string(lineName(taken[i].line)) + ' ' +
                        std::to_string(taken[i].level) + ' ' + howName(taken[i].how) + notes[i];
                // A pulse's two counted changes carry one stamp.
                if (taken[i].how == PORT_SEEN_COUNTED && i % 2 == 1)
                    sameStamp &= taken[i].monotonic_ns == taken[i - 1].monotonic_ns;
            }
            taken.clear();
            notes.clear();
            std::cout << (text.empty() ? "none" : text) << (sameStamp ? "" : " (stamps differ)")
                      << std::endl;
        } else if (command == "reset") {
            RESETCHANGES();
            std::cout << "ok" << std::endl;
        } else if (command == "dtr" || command == "rts" || command == "txd") {
            (command == "dtr" ? DTR : command == "rts" ? RTS : TXD)(value);
            std::cout << "ok" << std::endl;
        } else if (command == "other") {
            std::cout << CHANGES(value) << std::endl;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
}

// The changes of a list that were seen in one way, in their order.
std::string only(const std::string& changes, const std::string& how) {
    std::string kept;
    std::istringstream items(changes);
    for (std::string item; std::getline(items, item, ',');)
        if (item.size() > how.size() && item.ends_with(" " + how))
            kept += (kept.empty() ? "" : ",") + item;
    return kept;
}

struct Child {
    testsupport::TempDir directory;
    testsupport::PtyPlug pty{directory.file("link")};
    testsupport::FakeModem modem;
    std::unique_ptr<testsupport::ChildProcess> process;

    Child(testsupport::EdgeCounts counts, bool loopback, const std::string& device = {},
          const std::vector<std::pair<std::string, std::string>>& more = {})
        : modem(directory.path(), counts) {
        auto environment = modem.environment(pty.linkPath(), loopback);
        environment.emplace_back("PORT_COM1", device.empty() ? pty.linkPath() : device);
        // Its lock files in its own folder, never in the machine's /run/lock.
        environment.emplace_back("PORT_LOCK_DIR", directory.path());
        environment.insert(environment.end(), more.begin(), more.end());
        process = std::make_unique<testsupport::ChildProcess>(
            testsupport::ChildOptions{"/proc/self/exe", {"--child"}, environment, {}});
    }
    // Ended the ordinary way, which closes its port and removes the lock
    // file; killed only if it does not end.
    ~Child() {
        process->closeInput();
        process->waitForExit(5s);
    }
    std::string call(const std::string& command) {
        process->writeLine(command);
        return process->readLine(5s).value_or("<no answer to " + command + ">");
    }
    // Asks until the answer is expected (the child's ticks catch up).
    std::string awaitAnswer(const std::string& command, const std::string& expected) {
        std::string got;
        testsupport::waitUntil([&] { return (got = call(command)) == expected; }, 3s);
        return got;
    }
    // The changes taken once some have come (within 3 s), as "changes" gives them.
    std::string nextChanges() {
        std::string got;
        testsupport::waitUntil([&] { return (got = call("changes")) != "none"; }, 3s);
        return got;
    }
    // Changes taken until none has come for 200 ms, joined.
    std::string changesSettled() {
        std::string all;
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - quietSince < 200ms) {
            const std::string got = call("changes");
            if (got == "none") continue;
            quietSince = std::chrono::steady_clock::now();
            all += (all.empty() ? "" : ",") + got;
        }
        return all.empty() ? "none" : all;
    }
};

TEST(PortChanges, CountedByTheDriverPulsesBetweenReadsIncluded) {
    Child child(testsupport::EdgeCounts::Kept, false);
    ASSERT_EQ(child.call("open"), "1");
    child.changesSettled();  // the opening itself is no change
    EXPECT_EQ(child.call("counts"), "0 0 0 0 counted 1");

    child.modem.setInputs(TIOCM_CTS);
    EXPECT_EQ(child.awaitAnswer("counts", "1 0 0 0 counted 1"), "1 0 0 0 counted 1");
    EXPECT_EQ(child.changesSettled(), "CTS 1 read");

    child.modem.pulse(TIOCM_CAR);
    child.modem.pulse(TIOCM_RNG);
    EXPECT_EQ(child.awaitAnswer("counts", "1 2 0 2 counted 1"), "1 2 0 2 counted 1");
    EXPECT_EQ(child.changesSettled(), "DCD 1 counted,DCD 0 counted,RI 1 counted,RI 0 counted");

    // A pulse on a line that is on goes off and comes back.
    child.modem.pulse(TIOCM_CTS);
    EXPECT_EQ(child.awaitAnswer("counts", "3 2 0 2 counted 1"), "3 2 0 2 counted 1");
    EXPECT_EQ(child.changesSettled(), "CTS 0 counted,CTS 1 counted");

    EXPECT_EQ(child.call("reset"), "ok");
    EXPECT_EQ(child.call("counts"), "0 0 0 0 counted 1");
    child.modem.setInputs(0);
    EXPECT_EQ(child.awaitAnswer("counts", "1 0 0 0 counted 1"), "1 0 0 0 counted 1");
    EXPECT_EQ(child.changesSettled(), "CTS 0 read");
}

// Tests on emulated hardware cannot drive pulses shorter than a millisecond;
// they set the reads far apart instead, and a pulse held for a while between
// two reads must still come out of the counts alone.
TEST(PortChanges, ReadsSetFarApartLeaveAHeldPulseToTheCounts) {
    Child child(testsupport::EdgeCounts::Kept, false, {}, {{"PORT_READ_INTERVAL_MS", "2000"}});
    ASSERT_EQ(child.call("open"), "1");
    std::this_thread::sleep_for(300ms);  // the first read after the open is made
    child.modem.setInputs(TIOCM_CTS);
    std::this_thread::sleep_for(50ms);
    child.modem.setInputs(0);
    EXPECT_EQ(child.call("counts"), "0 0 0 0 counted 1");  // no read since
    EXPECT_EQ(child.awaitAnswer("counts", "2 0 0 0 counted 1"), "2 0 0 0 counted 1");
    EXPECT_EQ(child.changesSettled(), "CTS 1 counted,CTS 0 counted");
}

TEST(PortChanges, WithoutTheDriversCountsTheReadsCount) {
    Child child(testsupport::EdgeCounts::NotKept, false);
    ASSERT_EQ(child.call("open"), "1");
    child.changesSettled();
    child.modem.setInputs(TIOCM_DSR);
    EXPECT_EQ(child.awaitAnswer("counts", "0 0 1 0 counted 0"), "0 0 1 0 counted 0");
    child.modem.setInputs(0);
    EXPECT_EQ(child.awaitAnswer("counts", "0 0 2 0 counted 0"), "0 0 2 0 counted 0");
    EXPECT_EQ(child.changesSettled(), "DSR 1 read,DSR 0 read");
}

TEST(PortChanges, SwitchesAndWhatTheyDriveThroughALoopbackWiring) {
    Child child(testsupport::EdgeCounts::Kept, true);
    ASSERT_EQ(child.call("open"), "1");
    // The start sequence: every output off.
    EXPECT_EQ(child.call("rts 0"), "ok");
    EXPECT_EQ(child.call("dtr 0"), "ok");
    EXPECT_EQ(child.call("txd 0"), "ok");
    // Reads of the inputs that followed may come between the switches.
    const std::string start = child.changesSettled();
    EXPECT_EQ(only(start, "switched"), "RTS 0 switched,DTR 0 switched,TXD 0 switched") << start;
    // The open raised DTR and RTS; the library lowered them before its first
    // reading, so the plug's CTS, DCD and DSR count no change before the
    // user has switched anything.
    EXPECT_EQ(only(start, "read"), "") << start;
    EXPECT_EQ(child.call("counts"), "0 0 0 0 counted 1");
    EXPECT_EQ(child.call("dtr 1"), "ok");
    EXPECT_EQ(child.awaitAnswer("counts", "0 1 1 0 counted 1"), "0 1 1 0 counted 1");
    const std::string after = child.changesSettled();
    EXPECT_EQ(after, "DTR 1 switched,DCD 1 read,DSR 1 read");
}

TEST(PortChanges, ADeviceLostAndBack) {
    Child child(testsupport::EdgeCounts::Kept, false);
    ASSERT_EQ(child.call("open"), "1");
    child.changesSettled();
    child.pty.pull();
    // Each taken as the child's tick takes it, with what the port showed then.
    EXPECT_EQ(child.nextChanges(), "device 0 lost");
    EXPECT_EQ(child.call("counts"), "-1 -1 -1 -1 counted 0");
    child.pty.plug();
    EXPECT_EQ(child.nextChanges(), "device 1 back");
    EXPECT_EQ(child.call("counts"), "0 0 0 0 counted 1");
}

TEST(PortChanges, TheSimulatedPlugCountsItsEdges) {
    Child child(testsupport::EdgeCounts::NotKept, false, "loopback");
    ASSERT_EQ(child.call("open"), "1");
    EXPECT_EQ(child.call("rts 0"), "ok");
    EXPECT_EQ(child.awaitAnswer("counts", "1 0 0 0 counted 1"), "1 0 0 0 counted 1");
    EXPECT_EQ(child.call("txd 1"), "ok");
    EXPECT_EQ(child.awaitAnswer("counts", "1 0 0 1 counted 1"), "1 0 0 1 counted 1");
    EXPECT_EQ(child.call("txd 0"), "ok");
    EXPECT_EQ(child.awaitAnswer("counts", "1 0 0 2 counted 1"), "1 0 0 2 counted 1");
    EXPECT_EQ(child.changesSettled(),
              "RTS 0 switched,CTS 0 read,TXD 1 switched,RI 1 read,TXD 0 "
              "switched,RI 0 read");
}

TEST(PortChanges, OnlyInputsOfAnOpenPortHaveCounts) {
    Child child(testsupport::EdgeCounts::Kept, false);
    EXPECT_EQ(child.call("counts"), "-1 -1 -1 -1 counted 0");
    ASSERT_EQ(child.call("open"), "1");
    for (const int line : {0, int{PORT_DTR}, int{PORT_RTS}, int{PORT_TXD}, 8, -1})
        EXPECT_EQ(child.call("other " + std::to_string(line)), "-1") << "line " << line;
    EXPECT_EQ(child.call("other " + std::to_string(PORT_RI)), "0");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--child") == 0) return child();
    ::testing::InitGoogleTest(&argc, argv);
    // The children inherit the folder: no lock file goes to /run/lock.
    ::testing::AddGlobalTestEnvironment(new testsupport::ScratchLockDir);
    return RUN_ALL_TESTS();
}
