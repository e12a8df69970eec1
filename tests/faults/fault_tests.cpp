// The faults a user meets with a serial port, each on the real libport.so in
// a process of its own (port_driver): what it says on stderr, that the calls
// after it neither crash nor hang, and that a pulled device comes back with
// the lines it had.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "fake_modem.h"
#include "port.h"
#include "port_commands.h"
#include "pty_plug.h"
#include "read_file.h"
#include "scratch_lock_dir.h"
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

// A read stuck for 50 ms counts as no reading at the next call: within 60 ms,
// allowing the sanitizers' slower calls half as much again.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kNoReadingWithin = std::chrono::milliseconds(90);
#else
constexpr auto kNoReadingWithin = std::chrono::milliseconds(60);
#endif

// No call of a tick waits on the device: each returns within 1 ms, where a
// wait would take the stuck read's 5 s. ThreadSanitizer instruments every
// memory access of the library and the test alike, and its calls reach 1 to
// 3 ms without waiting on anything; it is given 5 ms, still three orders
// below a wait.
#if defined(__SANITIZE_THREAD__)
constexpr long kSlowestCallUs = 5000;
#else
constexpr long kSlowestCallUs = 1000;
#endif

// Every driver's lock files go here (PORT_LOCK_DIR, inherited); the run fails
// if one is left behind.
testsupport::ScratchLockDir* const lockDir = testsupport::registerScratchLockDir();

std::string lockFilePath(const std::string& device) {
    return lockDir->path() + "/LCK.." + device.substr(device.rfind('/') + 1);
}

// A lock file as minicom writes it: the PID as ten characters.
void writeLockFile(const std::string& device, pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    std::ofstream(lockFilePath(device)) << text;
}

// The PID of a process that has ended.
pid_t deadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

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
    pid_t pid() const { return process_->pid(); }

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
    pid_t holderPid = 0;           // of a holder a case started
    bool lockFileWritten = false;  // by the test, for a holder that only announces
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
    std::function<std::unique_ptr<Driver>(Bench&)> holder = nullptr;
    // More environment for the driver.
    std::function<std::vector<std::pair<std::string, std::string>>(const Bench&)> environment =
        nullptr;
};

// Another instance of the library, which names itself in its lock file.
std::unique_ptr<Driver> holderThroughLibrary(Bench& bench, const std::string& name) {
    auto holder = std::make_unique<Driver>(
        std::vector<std::pair<std::string, std::string>>{{"PORT_COM1", name}});
    if (holder->call(std::string("OPENCOM ") + kSettings) != "1") return nullptr;
    bench.holderPid = holder->pid();
    return holder;
}

std::string inUseByHolder(const Bench& bench, const std::string& name) {
    return "COM1: cannot open " + name + ": in use by port_driver (pid " +
           std::to_string(bench.holderPid) + "); it opens by itself once that program has ended";
}

std::unique_ptr<Driver> holderThrough(const std::string& command, const std::string& name,
                                      pid_t* pid = nullptr) {
    auto holder = std::make_unique<Driver>(std::vector<std::pair<std::string, std::string>>{});
    if (holder->call(command + " " + name) != "1") return nullptr;
    if (pid) *pid = holder->pid();
    return holder;
}

// A holder that took the tty with exclusive mode and no lock file this
// library sees: found among the processes that have the tty open.
std::string inExclusiveUseBy(const Bench& bench, const std::string& name) {
    return "COM1: cannot open " + name + ": in use by port_driver (pid " +
           std::to_string(bench.holderPid) + "), which has it open in exclusive mode";
}

// A running program that announced the device with a lock file only.
std::unique_ptr<Driver> holderByLockFile(Bench& bench) {
    auto holder = std::make_unique<Driver>(std::vector<std::pair<std::string, std::string>>{});
    bench.holderPid = holder->pid();
    writeLockFile(bench.device(), holder->pid());
    bench.lockFileWritten = true;
    return holder;
}

// Qt names its lock files after the path, in /var/lock, which a test cannot
// move: a file of a Qt holder left there names the bench's folder.
bool qtLockFileLeft(const Bench& bench) {
    const std::string folder = std::filesystem::path(bench.directory.path()).filename();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/var/lock", error))
        if (entry.path().filename().string().find(folder) != std::string::npos) return true;
    return false;
}

const OpenFault kOpenFaults[] = {
    {"device does not exist (yet)", [](Bench& b) { return b.directory.file("ttyUSB7"); }, kSettings,
     false,
     [](const Bench& b) {
         return "COM1: no such device " + b.directory.file("ttyUSB7") +
                " — waiting for it to appear";
     }},
    {"control characters, C0 and C1, in the device's name",
     [](Bench& b) {
         return b.directory.file(
             "ttyUSB\x1b[2J\x9b"
             "31m\xc2\x9b"
             "1m");
     },
     kSettings, false,
     [](const Bench& b) {
         return "COM1: no such device " + b.directory.file("ttyUSB?[2J?31m?1m") +
                " — waiting for it to appear";
     }},
    {"the terminal of this session", [](Bench&) { return std::string("/dev/tty"); }, kSettings,
     false,
     [](const Bench&) {
         return std::string(
             "COM1: cannot open /dev/tty: not a serial port but the terminal of this session");
     }},
    {"the pty multiplexer, which makes pty masters",
     [](Bench&) { return std::string("/dev/ptmx"); }, kSettings, false,
     [](const Bench&) {
         return std::string(
             "COM1: cannot open /dev/ptmx: not a serial port but the pseudo-terminal "
             "multiplexer (it makes pty masters)");
     }},
    {"not a tty at all", [](Bench&) { return std::string("/dev/null"); }, kSettings, false,
     [](const Bench&) { return std::string("COM1: cannot open /dev/null: not a serial port"); }},
    {"a rate the driver cannot make", [](Bench& b) { return b.link(); }, "COM1:250000,N,8,1", false,
     [](const Bench& b) {
         return "COM1: cannot open " + b.link() + ": asked for 250000 8N1, the driver set 9600 8N1";
     },
     nullptr,
     [](const Bench& b) {
         auto environment = b.throughModem(false);
         environment.emplace_back("FAKEMODEM_MAX_BAUD", "115200");
         return environment;
     }},
    {"framing a pty cannot take", [](Bench& b) { return b.device(); }, "COM1:300,E,7,2", false,
     [](const Bench& b) {
         return "COM1: cannot open " + b.device() + ": asked for 300 7E2, the driver set 300 8N2";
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
    {"device node whose group may only read it: no advice to join the group",
     [](Bench& b) {
         chown(b.device().c_str(), 0, 20);
         chmod(b.device().c_str(), 0640);
         chmod(b.directory.path().c_str(), 0755);
         return b.link();
     },
     kSettings, true,
     [](const Bench& b) { return "COM1: cannot open " + b.link() + ": permission denied"; }},
    {"held by another instance through the same name", [](Bench& b) { return b.device(); },
     kSettings, false, [](const Bench& b) { return inUseByHolder(b, b.device()); },
     [](Bench& b) { return holderThroughLibrary(b, b.device()); }},
    {"held by another instance, reached here through a by-id link",
     [](Bench& b) { return b.link(); }, kSettings, false,
     [](const Bench& b) { return inUseByHolder(b, b.link()); },
     [](Bench& b) { return holderThroughLibrary(b, b.device()); }},
    {"held by another instance through a by-id link, reached here directly",
     [](Bench& b) { return b.device(); }, kSettings, false,
     [](const Bench& b) { return inUseByHolder(b, b.device()); },
     [](Bench& b) { return holderThroughLibrary(b, b.link()); }},
    {"held by a Qt program through a by-id link", [](Bench& b) { return b.device(); }, kSettings,
     false, [](const Bench& b) { return inExclusiveUseBy(b, b.device()); },
     [](Bench& b) { return holderThrough("QTOPEN", b.link(), &b.holderPid); }},
    {"held by a terminal program in exclusive mode", [](Bench& b) { return b.link(); }, kSettings,
     false, [](const Bench& b) { return inExclusiveUseBy(b, b.link()); },
     [](Bench& b) { return holderThrough("EXCLOPEN", b.device(), &b.holderPid); }},
    // A user cannot open a tty in exclusive mode at all: the tty refuses,
    // and the user is told what that is.
    {"held by a terminal program in exclusive mode, seen by a user",
     [](Bench& b) {
         chmod(b.device().c_str(), 0666);
         chmod(b.directory.path().c_str(), 0755);
         return b.link();
     },
     kSettings, true,
     [](const Bench& b) {
         return "COM1: cannot open " + b.link() +
                ": in exclusive use (TIOCEXCL): another program holds it, or one that ended left "
                "it so while something else keeps the tty open; close that program, or open the "
                "port once as root, which clears the mode";
     },
     [](const Bench& b) { return holderThrough("EXCLOPEN", b.device()); }},
    {"announced by a running program's lock file, reached through a by-id link",
     [](Bench& b) { return b.link(); }, kSettings, false,
     [](const Bench& b) {
         return "COM1: cannot open " + b.link() + ": in use by port_driver (pid " +
                std::to_string(b.holderPid) + "); it opens by itself once that program has ended";
     },
     holderByLockFile},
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

        auto environment = fault.environment ? fault.environment(bench)
                                             : std::vector<std::pair<std::string, std::string>>{};
        environment.emplace_back("PORT_COM1", portName);
        Driver driver(environment, fault.unprivileged);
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
        if (holder) {
            // Ended the ordinary way, so a Qt holder removes its lock file.
            EXPECT_TRUE(testsupport::exitedWithCode(holder->finish(), 0));
            EXPECT_FALSE(qtLockFileLeft(bench));
        }
        if (bench.lockFileWritten) std::filesystem::remove(lockFilePath(bench.device()));
    }
}

// What must open, and how the status text then names it.
struct GoodOpen {
    const char* name;
    // Prepares the bench; returns what PORT_COM1 names (FAKEMODEM_DEVICE too).
    std::function<std::string(Bench&)> prepare;
    const char* settings;
    const char* shownSettings;
};

const GoodOpen kGoodOpens[] = {
    {"a stale lock file, its process gone: ignored and replaced",
     [](Bench& b) {
         writeLockFile(b.device(), deadPid());
         return b.link();
     },
     kSettings, "9600 8N1"},
    {"a name that is not UTF-8, opened as it is",
     [](Bench& b) {
         const std::string name = b.directory.file(
             "tty-\xff\x9b"
             "adapter");
         std::filesystem::create_symlink(b.device(), name);
         return name;
     },
     kSettings, "9600 8N1"},
    {"a rate without a B constant, set exactly", [](Bench& b) { return b.link(); },
     "COM1:250000,N,8,1", "250000 8N1"},
    {"the lowest rate", [](Bench& b) { return b.link(); }, "COM1:1,N,8,1", "1 8N1"},
};

TEST(GoodOpens, OpenTheDeviceNamedAndHoldItWithALockFileOfTheirOwn) {
    for (const GoodOpen& row : kGoodOpens) {
        SCOPED_TRACE(row.name);
        Bench bench;
        const std::string name = row.prepare(bench);
        auto environment = bench.modem.environment(name, true);
        environment.emplace_back("PORT_COM1", name);
        Driver driver(environment);
        ASSERT_EQ(driver.call(std::string("OPENCOM ") + row.settings), "1");
        EXPECT_EQ(driver.call("STATE"), std::to_string(PORT_OPEN));
        std::string shown = name;
        for (auto& c : shown)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        EXPECT_EQ(driver.call("TEXT"), "COM1 " + shown + " · " + row.shownSettings);
        // Switched on the very device named: the layer watches that name.
        for (const char* command : {"RTS 0", "DTR 1", "TXD 0"}) driver.call(command);
        EXPECT_TRUE(testsupport::waitUntil([&] { return driver.call("LEVELS") == "1 0 0"; }, 1s));
        EXPECT_EQ(bench.modem.describeOutputs(), "DTR on, RTS off, TXD off");
        EXPECT_EQ(testsupport::readWholeFile(lockFilePath(bench.device())),
                  std::string(10 - std::to_string(driver.pid()).size(), ' ') +
                      std::to_string(driver.pid()) + "\n");
        EXPECT_TRUE(testsupport::exitedWithCode(driver.finish(), 0));
        EXPECT_EQ(driver.standardError(), "");
        EXPECT_FALSE(std::filesystem::exists(lockFilePath(bench.device())))
            << "the lock file outlived the program";
    }
}

TEST(OpenFaults, OpeningTwiceKeepsThePortUsable) {
    Bench bench;
    Driver driver(bench.throughModem(false));
    EXPECT_EQ(driver.call(std::string("OPENCOM ") + kSettings), "1");
    EXPECT_EQ(driver.call(std::string("OPENCOM ") + kSettings), "1");
    for (const char* command : {"RTS 0", "DTR 1", "TXD 1"}) driver.call(command);
    // Switches are made on the library's thread, usually before the call returns.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return bench.modem.describeOutputs() == "DTR on, RTS off, TXD on"; }, 1s))
        << bench.modem.describeOutputs();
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
    // Switches are made on the library's thread, usually before the call returns.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return bench.modem.describeOutputs() == "DTR on, RTS off, TXD on"; }, 1s))
        << bench.modem.describeOutputs();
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
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return driver.call("STATE") == std::to_string(PORT_LOST); }, 1s));
    EXPECT_EQ(driver.standardError(),
              "COM1: device lost: " + bench.link() + ": input/output error\n");
    // While the device is away, a read answers at once: it never waits for
    // the device to come back.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(activeInputs(poll()), 0) << whileGone;
    EXPECT_LT(slowestRead, 50ms);

    bench.pty.plug();
    // Opened again by the name it was given, which now leads to the new pty.
    const std::string replugged = bench.link();
    ASSERT_TRUE(testsupport::waitUntil([&] { return poll() == "0 1 1 1"; }, 3s, 1ms))
        << "after the replug the inputs read " << whileGone;
    EXPECT_GE(std::chrono::steady_clock::now() - pulled, 500ms);
    EXPECT_EQ(bench.modem.describeOutputs(), "DTR on, RTS off, TXD on");
    EXPECT_EQ(driver.standardError(),
              "COM1: device lost: " + bench.link() + ": input/output error\nCOM1: device back\n");

    // The levels were driven to the new device right after it was opened
    // (the kernel may give it the old one's number) in the order they were
    // commanded, and nothing else: RTS, commanded off, first lowered at once
    // from the open's raise.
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
    EXPECT_EQ(afterReopen, (std::vector<std::string>{"TIOCMBIC RTS", "TIOCMBIC RTS", "TIOCMBIS DTR",
                                                     "TIOCSBRK "}))
        << bench.modem.logText();
    EXPECT_TRUE(testsupport::exitedWithCode(driver.finish(), 0));
}

// A status read that hangs, as a USB adapter's does when its transfer is lost
// at an unplug, until the kernel's 5 s timeout fails it. Reads cost 2 ms, as
// over USB, so they are made on the library's own thread: no call of the
// window waits, the inputs stop reading active within 60 ms, "not answering"
// is said once, and "device lost" when the read fails.
TEST(StuckDevice, NoCallWaitsAndTheLossIsSaidWhenTheReadFails) {
    Bench bench;
    auto environment = bench.throughModem(false);
    environment.emplace_back("FAKEMODEM_STATUS_DELAY_US", "2000");
    const std::string hangFile = bench.directory.file("hang");
    environment.emplace_back("FAKEMODEM_HANG_FILE", hangFile);
    Driver driver(environment);
    ASSERT_EQ(driver.call(std::string("OPENCOM ") + kSettings), "1");
    bench.modem.setInputs(TIOCM_CTS | TIOCM_DSR);

    long slowestUs = 0;
    std::string last;
    const auto tick = [&] {
        last = driver.call("TICK");
        std::istringstream words(last);
        int value = 0;
        long slowest = 0;
        for (int i = 0; i < 5; ++i) words >> value;
        words >> slowest;
        slowestUs = std::max(slowestUs, slowest);
        return last;
    };
    const auto inputsActive = [&] {
        return activeInputs(last.substr(0, last.rfind(' ', last.rfind(' ') - 1)));
    };
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            tick();
            return inputsActive() == 2;
        },
        1s, 1ms))
        << last;

    // Written whole before the layer may see it.
    std::ofstream(hangFile + ".new") << "5000 EIO\n";
    std::filesystem::rename(hangFile + ".new", hangFile);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            tick();
            return !std::filesystem::exists(hangFile);
        },
        1s, 1ms));
    const auto stuck = std::chrono::steady_clock::now();
    bench.pty.pull();  // the adapter is gone; its read still hangs
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            tick();
            return inputsActive() == 0;
        },
        1s, 1ms));
    const auto noReading = std::chrono::steady_clock::now() - stuck;
    std::cout << "no reading " << std::chrono::duration<double, std::milli>(noReading).count()
              << " ms after the read got stuck\n";
    EXPECT_LE(noReading, kNoReadingWithin);
    EXPECT_EQ(driver.call("STATE"), std::to_string(PORT_NOT_ANSWERING));
    EXPECT_EQ(driver.call("TEXT"), "COM1: device not answering: " + bench.link());

    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            tick();
            return driver.call("STATE") == std::to_string(PORT_LOST);
        },
        8s, 1ms));
    const auto lostAfter = std::chrono::steady_clock::now() - stuck;
    EXPECT_GE(lostAfter, 4900ms);
    EXPECT_EQ(driver.call("TEXT"), "COM1: device lost: " + bench.link() + ": input/output error");
    std::cout << "slowest call of a tick " << slowestUs << " us\n";
    EXPECT_LT(slowestUs, kSlowestCallUs);
    EXPECT_TRUE(testsupport::exitedWithCode(driver.finish(), 0));
    EXPECT_EQ(driver.standardError(), "COM1: device not answering: " + bench.link() +
                                          "\nCOM1: device lost: " + bench.link() +
                                          ": input/output error\n");
}

// A device that is not there when the program starts is looked for every
// half second and opened within 0.6 s of appearing, with the levels of the
// start sequence (RTS, DTR, TXD off) that were commanded meanwhile.
TEST(AbsentDevice, IsOpenedWhenItAppearsWithTheStartLevels) {
    Bench bench;
    bench.pty.pull();
    Driver driver(bench.throughModem(true));
    EXPECT_EQ(driver.call(std::string("OPENCOM ") + kSettings), "0");
    for (const char* command : {"RTS 0", "DTR 0", "TXD 0"}) driver.call(command);
    EXPECT_EQ(driver.call("STATE"), std::to_string(PORT_WAITING));
    EXPECT_EQ(driver.call("LEVELS"), "-1 -1 -1");
    std::this_thread::sleep_for(700ms);  // a look or two finds nothing

    bench.pty.plug();
    const auto plugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return driver.call("STATE") == std::to_string(PORT_OPEN); }, 2s, 1ms));
    const auto openedAfter = std::chrono::steady_clock::now() - plugged;
    std::cout << "opened " << std::chrono::duration<double, std::milli>(openedAfter).count()
              << " ms after the device appeared\n";
    EXPECT_LE(openedAfter, 600ms);
    EXPECT_EQ(driver.call("LEVELS"), "0 0 0");
    EXPECT_EQ(bench.modem.describeOutputs(), "DTR off, RTS off, TXD off");
    EXPECT_EQ(driver.call("TEXT"), "COM1 " + bench.link() + " · 9600 8N1");
    std::vector<std::string> afterOpen;
    for (const auto& call : bench.modem.log())
        if (call.call != "TIOCMGET") afterOpen.push_back(call.call + " " + call.argument);
    // DTR and RTS lowered together right after the open, then the start
    // levels in their order.
    EXPECT_EQ(afterOpen, (std::vector<std::string>{"open " + bench.link(), "TIOCMBIC DTR|RTS",
                                                   "TIOCMBIC RTS", "TIOCMBIC DTR", "TIOCCBRK "}))
        << bench.modem.logText();
    EXPECT_TRUE(testsupport::exitedWithCode(driver.finish(), 0));
    EXPECT_EQ(driver.standardError(),
              "COM1: no such device " + bench.link() + " — waiting for it to appear\n");
}

}  // namespace
