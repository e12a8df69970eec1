// The faults a user meets with a serial port, each on the real libport.so in
// a process of its own (port_driver): what it says on stderr, that the calls
// after it neither crash nor hang, and that a pulled device comes back with
// the lines it had.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "child_process.h"
#include "fake_modem.h"
#include "port_commands.h"
#include "pty_plug.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::FakeModem;
using testsupport::PtyPlug;
using testsupport::TempDir;

constexpr char kSettings[] = "COM1:9600,N,8,1";
constexpr uid_t kNobody = 65534;

// One port_driver process: the library as one program sees it.
class Driver {
public:
    explicit Driver(std::vector<std::pair<std::string, std::string>> environment,
                    bool unprivileged = false) {
        ChildOptions options{PORT_DRIVER, {}, std::move(environment), {"LD_PRELOAD"}};
        // As root every access check passes: the library runs as nobody in a
        // forked child (an exec'd driver might not reach the build folder).
        if (unprivileged)
            options.run = [] {
                if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                    return 126;
                return runPortCommands(std::cin, std::cout);
            };
        process_ = std::make_unique<ChildProcess>(options);
    }

    std::string call(const std::string& command) {
        process_->writeLine(command);
        return process_->readLine(5s).value_or("<no answer to " + command + ">");
    }

    // Ends the driver the ordinary way; its wait status.
    int finish() {
        process_->closeInput();
        return process_->waitForExit(5s).value_or(-1);
    }

    std::string standardError() const { return process_->standardError(); }

private:
    std::unique_ptr<ChildProcess> process_;
};

// What a test case has to hand: a pty reachable by its own node and by a
// link, as /dev/serial/by-id names an adapter.
struct Bench {
    TempDir directory;
    PtyPlug pty{directory.file("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")};
    FakeModem modem{directory.path()};
    std::string device() const { return pty.devicePath(); }
    std::string link() const { return pty.linkPath(); }
    // A driver's environment for COM1 on the link, with the modem-line layer.
    std::vector<std::pair<std::string, std::string>> throughModem(bool loopback) const {
        auto environment = modem.environment(link(), loopback);
        environment.emplace_back("PORT_COM1", link());
        return environment;
    }
};

std::string groupName(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

// How many of the four results of INPUTS are exactly 1 (active).
int activeInputs(const std::string& inputs) {
    std::istringstream results(inputs);
    int active = 0, count = 0;
    for (std::string result; results >> result; ++count) active += result == "1";
    return count == 4 ? active : -1;
}

struct OpenFault {
    const char* name;
    // Prepares the bench; returns what PORT_COM1 names.
    std::function<std::string(Bench&)> prepare;
    const char* settings;
    bool unprivileged;
    // The line on stderr; the bench is at hand for paths and names.
    std::function<std::string(const Bench&)> expectedLine;
    // Something else holds the device, started by prepare.
    std::function<std::unique_ptr<Driver>(const Bench&)> holder = nullptr;
};

std::unique_ptr<Driver> holderThroughLibrary(const std::string& name) {
    auto holder = std::make_unique<Driver>(
        std::vector<std::pair<std::string, std::string>>{{"PORT_COM1", name}});
    if (holder->call(std::string("OPENCOM ") + kSettings) != "1") return nullptr;
    return holder;
}

std::unique_ptr<Driver> holderThrough(const std::string& command, const std::string& name) {
    auto holder = std::make_unique<Driver>(std::vector<std::pair<std::string, std::string>>{});
    if (holder->call(command + " " + name) != "1") return nullptr;
    return holder;
}

std::string inUse(const Bench& bench, const std::string& name) {
    (void)bench;
    return "COM1: cannot open " + name + ": in use by another program";
}

const OpenFault kOpenFaults[] = {
    {"device does not exist", [](Bench& b) { return b.directory.file("ttyUSB7"); }, kSettings,
     false,
     [](const Bench& b) {
         return "COM1: cannot open " + b.directory.file("ttyUSB7") + ": no such device";
     }},
    {"device node only its owner may open",
     [](Bench& b) {
         chown(b.device().c_str(), 0, 0);
         chmod(b.device().c_str(), 0600);
         return b.device();
     },
     kSettings, true,
     [](const Bench& b) { return "COM1: cannot open " + b.device() + ": permission denied"; }},
    {"device node of a group the user is not in",
     [](Bench& b) {
         chown(b.device().c_str(), 0, 20);
         chmod(b.device().c_str(), 0660);
         chmod(b.directory.path().c_str(), 0755);  // as /dev/serial/by-id is
         return b.link();
     },
     kSettings, true,
     [](const Bench& b) {
         return "COM1: cannot open " + b.link() +
                ": permission denied; the user must be in the group '" + groupName(20) +
                "' that owns the device (then log in again)";
     }},
    {"held by another instance through the same name", [](Bench& b) { return b.device(); },
     kSettings, false, [](const Bench& b) { return inUse(b, b.device()); },
     [](const Bench& b) { return holderThroughLibrary(b.device()); }},
    {"held by another instance, reached here through a by-id link",
     [](Bench& b) { return b.link(); }, kSettings, false,
     [](const Bench& b) { return inUse(b, b.link()); },
     [](const Bench& b) { return holderThroughLibrary(b.device()); }},
    {"held by another instance through a by-id link, reached here directly",
     [](Bench& b) { return b.device(); }, kSettings, false,
     [](const Bench& b) { return inUse(b, b.device()); },
     [](const Bench& b) { return holderThroughLibrary(b.link()); }},
    {"held by a Qt program through a by-id link", [](Bench& b) { return b.device(); }, kSettings,
     false, [](const Bench& b) { return inUse(b, b.device()); },
     [](const Bench& b) { return holderThrough("QTOPEN", b.link()); }},
    {"held by a terminal program in exclusive mode", [](Bench& b) { return b.link(); }, kSettings,
     false, [](const Bench& b) { return inUse(b, b.link()); },
     [](const Bench& b) { return holderThrough("EXCLOPEN", b.device()); }},
    {"unknown parity", [](Bench& b) { return b.device(); }, "COM1:9600,X,8,1", false,
     [](const Bench&) {
         return std::string(
             "port: cannot open \"COM1:9600,X,8,1\": the parity must be N, E, O, M or S");
     }},
    {"empty settings", [](Bench& b) { return b.device(); }, "", false,
     [](const Bench&) {
         return std::string("port: cannot open \"\": expected PORT:BAUD,PARITY,DATABITS,STOPBITS");
     }},
    {"control characters in the settings", [](Bench& b) { return b.device(); },
     "COM1:9600\t,N,8,1\x1b[2J", false,
     [](const Bench&) {
         return std::string(
             "port: cannot open \"COM1:9600?,N,8,1?[2J\": the baud rate must be a positive whole "
             "number");
     }},
};

TEST(OpenFaults, EachSaysWhatWentWrongAndLeavesTheLineCallsHarmless) {
    for (const OpenFault& fault : kOpenFaults) {
        SCOPED_TRACE(fault.name);
        Bench bench;
        const std::string portName = fault.prepare(bench);
        std::unique_ptr<Driver> holder;
        if (fault.holder) {
            holder = fault.holder(bench);
            ASSERT_TRUE(holder) << "the holder could not open the device";
        }

        Driver driver({{"PORT_COM1", portName}}, fault.unprivileged);
        EXPECT_EQ(driver.call(std::string("OPENCOM ") + fault.settings), "0");
        // A program that goes on after the failed open must not crash or
        // hang, and no input may read as active.
        for (const char* command : {"DTR 1", "RTS 1", "TXD 1", "DTR 0"})
            EXPECT_EQ(driver.call(command), "ok") << command;
        const std::string inputs = driver.call("INPUTS");
        EXPECT_EQ(activeInputs(inputs), 0) << inputs;
        const int status = driver.finish();
        EXPECT_TRUE(testsupport::exitedWithCode(status, 0))
            << testsupport::describeWaitStatus(status);
        EXPECT_EQ(driver.standardError(), fault.expectedLine(bench) + "\n");
    }
}

TEST(OpenFaults, OpeningTwiceKeepsThePortUsable) {
    Bench bench;
    Driver driver(bench.throughModem(false));
    EXPECT_EQ(driver.call(std::string("OPENCOM ") + kSettings), "1");
    EXPECT_EQ(driver.call(std::string("OPENCOM ") + kSettings), "1");
    for (const char* command : {"RTS 0", "DTR 1", "TXD 1"}) driver.call(command);
    EXPECT_EQ(bench.modem.describeOutputs(), "DTR on, RTS off, TXD on");
    bench.modem.setInputs(TIOCM_CTS | TIOCM_RNG);
    EXPECT_TRUE(testsupport::waitUntil([&] { return driver.call("INPUTS") == "1 0 0 1"; }, 1s));
    EXPECT_TRUE(testsupport::exitedWithCode(driver.finish(), 0));
    EXPECT_EQ(driver.standardError(), "");
}

// The adapter is pulled while DTR and TXD are on and RTS off, and plugged
// back: the library says so, and the new device gets the same levels without
// any line call, only the polling a window's timer does.
TEST(PulledDevice, ComesBackWithTheLevelsLastCommanded) {
    Bench bench;
    Driver driver(bench.throughModem(true));
    ASSERT_EQ(driver.call(std::string("OPENCOM ") + kSettings), "1");
    for (const char* command : {"RTS 0", "DTR 0", "TXD 0", "DTR 1", "TXD 1"}) driver.call(command);
    ASSERT_EQ(bench.modem.describeOutputs(), "DTR on, RTS off, TXD on");
    // Loopback wiring: CTS follows RTS, DCD and DSR follow DTR, RI the break.
    ASSERT_TRUE(testsupport::waitUntil([&] { return driver.call("INPUTS") == "0 1 1 1"; }, 1s));

    bench.pty.pull();
    const auto pulled = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration slowestRead{};
    std::string whileGone;
    const auto poll = [&] {
        const auto before = std::chrono::steady_clock::now();
        whileGone = driver.call("INPUTS");
        slowestRead = std::max(slowestRead, std::chrono::steady_clock::now() - before);
        return whileGone;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return activeInputs(poll()) == 0; }, 2s))
        << "inputs still read active with the device gone: " << whileGone;
    EXPECT_EQ(driver.standardError(),
              "COM1: device lost: " + bench.link() + ": Input/output error\n");
    // While the device is away, a read answers at once: it never waits for
    // the device to come back.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(activeInputs(poll()), 0) << whileGone;
    EXPECT_LT(slowestRead, 50ms);

    bench.pty.plug();
    const std::string replugged = bench.pty.devicePath();
    ASSERT_TRUE(testsupport::waitUntil([&] { return poll() == "0 1 1 1"; }, 3s, 1ms))
        << "after the replug the inputs read " << whileGone;
    EXPECT_GE(std::chrono::steady_clock::now() - pulled, 500ms);
    EXPECT_EQ(bench.modem.describeOutputs(), "DTR on, RTS off, TXD on");
    EXPECT_EQ(driver.standardError(),
              "COM1: device lost: " + bench.link() + ": Input/output error\nCOM1: device back\n");

    // The levels were driven to the new device right after it was opened
    // (the kernel may give it the old one's number), and nothing else.
    const auto calls = bench.modem.log();
    const auto lost = std::find_if(calls.begin(), calls.end(),
                                   [](const auto& call) { return call.result == "-1 EIO"; });
    ASSERT_NE(lost, calls.end()) << bench.modem.logText();
    std::vector<std::string> afterReopen;
    bool reopened = false;
    for (auto call = lost; call != calls.end(); ++call) {
        if (call->call == "open") {
            EXPECT_EQ(call->argument, replugged);
            reopened = true;
            afterReopen.clear();
        } else if (reopened && call->call != "TIOCMGET") {
            afterReopen.push_back(call->call + " " + call->argument);
        }
    }
    ASSERT_TRUE(reopened) << bench.modem.logText();
    EXPECT_EQ(afterReopen, (std::vector<std::string>{"TIOCMBIS DTR", "TIOCMBIC RTS", "TIOCSBRK "}))
        << bench.modem.logText();
    EXPECT_TRUE(testsupport::exitedWithCode(driver.finish(), 0));
}

}  // namespace
