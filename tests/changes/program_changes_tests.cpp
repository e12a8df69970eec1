// The real program with --check-wiring and --log, on a pty given modem lines
// and edge counts by the modem-line layer. The window of the --log runs draws
// on Qt's offscreen platform: these tests read the log file and the layer's
// log, not pixels.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fake_modem.h"
#include "pty_plug.h"
#include "read_file.h"
#include "scratch_lock_dir.h"
#include "unused_port.h"
#include "wait_until.h"

namespace {

// The programs these tests start inherit it: no lock of theirs lands in the
// machine's /run/lock.
testsupport::ScratchLockDir* const lockDir = testsupport::registerScratchLockDir();

using namespace std::chrono_literals;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Overwrites the first entry of that name or appends a new one, so setting a name that is already
// in the list never gives it a second entry with a rival value.
void set(Environment& environment, const std::string& name, const std::string& value) {
    for (auto& [setName, setValue] : environment)
        if (setName == name) {
            setValue = value;
            return;
        }
    environment.emplace_back(name, value);
}

// Member order matters: the pty's link and the layer's files live in the scratch folder, so the
// folder is built first and, members being destroyed in reverse, goes last.
struct Rig {
    testsupport::TempDir directory;
    testsupport::PtyPlug pty{directory.file("link")};
    testsupport::FakeModem modem{directory.path(), testsupport::EdgeCounts::Kept};

    // The layer on the pty; the settings of a scratch folder, so no port
    // chosen earlier comes into play.
    Environment environment(const std::string& wiring) const {
        // "loopback" is passed to the layer as a flag. Any other wiring, such as
        // "RTS>CTS,DTR>DCD,TXD>RI", clears the flag and travels as text in FAKEMODEM_WIRING.
        Environment environment = modem.environment(pty.linkPath(), wiring == "loopback");
        if (wiring != "loopback") set(environment, "FAKEMODEM_WIRING", wiring);
        set(environment, "XDG_CONFIG_HOME", directory.file("config"));
        set(environment, "QT_QPA_PLATFORM", "offscreen");
        return environment;
    }
    // The switches the layer saw, "RTS off", "TXD on", ...
    std::vector<std::string> switches() const {
        // Built from the layer's log in call order. Calls that switch nothing, such as the open
        // and the close, add no entry.
        std::vector<std::string> made;
        for (const auto& call : modem.log()) {
            // TIOCMBIS raises modem lines and TIOCMBIC lowers them. One call gives one entry,
            // whatever lines its argument names.
            if (call.call == "TIOCMBIS" || call.call == "TIOCMBIC")
                made.push_back(call.argument + (call.call == "TIOCMBIS" ? " on" : " off"));
            // TXD has no modem bit. It is held by a break, so starting the break counts as on and
            // ending it as off.
            if (call.call == "TIOCSBRK" || call.call == "TIOCCBRK")
                made.push_back(std::string("TXD") + (call.call == "TIOCSBRK" ? " on" : " off"));
        }
        return made;
    }
};

// The status is the raw wait status, not an exit code. It stays -1 when the program gave none in
// time.
struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the output line by line until no line comes, and waits for the exit after that, so a
// program with much to print is not held up by an unread pipe. Standard error is collected once
// the wait is over.
Finished runToEnd(const std::vector<std::string>& arguments, const Environment& environment) {
    testsupport::ChildProcess child({LINETESTER_PROGRAM, arguments, environment, {"DISPLAY"}});
    child.closeInput();
    Finished finished;
    while (const auto line = child.readLine(10s)) finished.out += *line + '\n';
    finished.status = child.waitForExit(10s).value_or(-1);
    finished.err = child.standardError();
    return finished;
}

struct WiringCase {
    const char* name;
    const char* wiring;     // FAKEMODEM_WIRING
    // TIOCM_ bits, set before the program starts, so these inputs are on from its first reading.
    std::uint32_t stuckOn;  // inputs the test holds on
    const char* out;
    int exitCode;
};

// A full and a partial plug both exit with 0; nothing connected exits with 1. In the DCD case the
// wiring leaves out DTR>DCD and the test holds DCD on, so the map must not credit DCD to DTR and a
// line of its own must report it.
const WiringCase kWirings[] = {
    {"the loopback plug", "loopback", 0,
     "RTS → CTS; DTR → DSR, DCD; TXD → RI\nfull loopback plug\n", 0},
    {"an adapter without DSR", "RTS>CTS,DTR>DCD,TXD>RI", 0,
     "RTS → CTS; DTR → DCD; TXD → RI\n"
     "partial loopback plug: no DSR: the adapter may not bring it out\n",
     0},
    {"DCD held on", "RTS>CTS,DTR>DSR", TIOCM_CAR,
     "RTS → CTS; DTR → DSR; TXD → nothing\n"
     "partial loopback plug: no RI: the adapter may not bring it out\n"
     "DCD stays on whatever the outputs do\n",
     0},
    {"nothing connected", "test", 0,
     "RTS → nothing; DTR → nothing; TXD → nothing\nnothing connected\n", 1},
};

class CheckWiring : public ::testing::TestWithParam<WiringCase> {};

TEST_P(CheckWiring, PrintsTheMapAndLeavesEveryOutputOff) {
    const WiringCase& c = GetParam();
    Rig rig;
    rig.modem.setInputs(c.stuckOn);
    // The time taken is printed for information; no check depends on it.
    const auto started = std::chrono::steady_clock::now();
    const Finished finished =
        runToEnd({"--check-wiring", rig.pty.linkPath()}, rig.environment(c.wiring));
    std::printf("%s: %lld ms\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    EXPECT_TRUE(testsupport::exitedWithCode(finished.status, c.exitCode))
        << testsupport::describeWaitStatus(finished.status) << "\n"
        << finished.err;
    EXPECT_EQ(finished.out, c.out) << finished.err;
    // Each output on once, alone; all off before the port is closed.
    std::vector<std::string> turnedOn;
    // Off calls are left out of the comparison, as lowering an output that is already off does no
    // harm. The on calls must match exactly, so a second raise, another order or two lines raised
    // in one call would fail.
    for (const auto& made : rig.switches())
        if (made.ends_with(" on")) turnedOn.push_back(made);
    EXPECT_EQ(turnedOn, (std::vector<std::string>{"RTS on", "DTR on", "TXD on"}));
    EXPECT_EQ(rig.modem.outputs(), 0u) << rig.modem.describeOutputs();
    // With the close as the last call, the outputs found off above were switched off while the
    // port was still open. The emptiness check guards back().
    const auto log = rig.modem.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().call, "close") << rig.modem.logText();
}

// Test names may hold only letters, digits and underscores, so "an adapter without DSR" becomes
// "an_adapter_without_DSR". Case names that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Wirings, CheckWiring, ::testing::ValuesIn(kWirings), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The layer names the pty's driver cdc_acm, as sysfs would for /dev/ttyACM0:
// the library takes its CTS for not reported, whatever the wiring drives.
TEST(CheckWiringOnCdcAcm, SaysCtsIsNotReportedRatherThanNotConnected) {
    Rig rig;
    Environment environment = rig.environment("loopback");
    set(environment, "FAKEMODEM_DRIVER", "cdc_acm");
    const Finished finished = runToEnd({"--check-wiring", rig.pty.linkPath()}, environment);
    EXPECT_TRUE(testsupport::exitedWithCode(finished.status, 0))
        << testsupport::describeWaitStatus(finished.status) << "\n"
        << finished.err;
    // The wiring does drive CTS from RTS, yet the map says nothing for RTS and the last line gives
    // the reason. DTR and TXD still reach their inputs, hence a partial plug and exit code 0.
    EXPECT_EQ(finished.out,
              "RTS → nothing; DTR → DSR, DCD; TXD → RI\n"
              "partial loopback plug\n"
              "CTS not reported by this adapter\n")
        << finished.err;
}

// Exit code 2 keeps a failed open apart from 1, a port that opened with nothing connected.
TEST(CheckWiringErrors, APortThatCannotBeOpenedExitsWith2) {
    Rig rig;
    const Finished finished =
        runToEnd({"--check-wiring", rig.directory.file("absent")}, rig.environment("loopback"));
    EXPECT_TRUE(testsupport::exitedWithCode(finished.status, 2))
        << testsupport::describeWaitStatus(finished.status);
    EXPECT_EQ(finished.out, "");
}

// A port in use by a program its lock file names opens by itself once that
// program has ended, and its first switches are the start sequence as the
// window gives it, in its order: after the lowering that comes with the open
// itself (DTR and RTS together), RTS off, DTR off, then the break off.
TEST(PortInUse, OpensByItselfWithTheStartSequenceInItsOrder) {
    Rig rig;
    testsupport::ChildProcess holder({"/bin/sleep", {"60"}, {}, {}});
    const std::string lockFile = lockDir->path() + "/LCK.." +
                                 std::filesystem::path(rig.pty.devicePath()).filename().string();
    std::ofstream(lockFile) << std::setw(10) << holder.pid() << '\n';
    testsupport::ChildProcess program(
        {LINETESTER_PROGRAM, {rig.pty.linkPath()}, rig.environment("test"), {"DISPLAY"}});
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return program.standardError().find("in use by sleep") != std::string::npos; }, 5s))
        << program.standardError();
    EXPECT_TRUE(rig.switches().empty()) << rig.modem.logText();

    ::kill(holder.pid(), SIGTERM);
    ASSERT_TRUE(holder.waitForExit(5s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return rig.switches().size() >= 4; }, 5s))
        << program.standardError() << rig.modem.logText();
    const std::vector<std::string> switches = rig.switches();
    EXPECT_EQ(std::vector<std::string>(switches.begin(), switches.begin() + 4),
              (std::vector<std::string>{"DTR|RTS off", "RTS off", "DTR off", "TXD off"}))
        << rig.modem.logText();
    kill(program.pid(), SIGTERM);
    ASSERT_TRUE(program.waitForExit(10s));
    std::filesystem::remove(lockFile);
}

// A command that answers at once says the one fault it met, in the one true
// phrasing, and exits 2: none claims to wait for anything.
TEST(CommandWords, EachFaultIsSaidOnceAsItIsAndExitsWith2) {
    const testsupport::TempDir directory;
    const std::string refusing =
        "rfc2217://127.0.0.1:" + std::to_string(testsupport::portNobodyListensOn());
    const std::string missing = directory.file("ttyUSB7");
    const struct {
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{"--check-wiring", "ttyUSB0"},
         "linetester: COM1: no such device ttyUSB0 (a device is named by its whole path, such as "
         "/dev/ttyUSB0)\n"},
        {{"--check-wiring", missing}, "linetester: COM1: no such device " + missing + "\n"},
        {{"--check-wiring", refusing}, "COM1: cannot reach " + refusing + ": connection refused\n"},
        {{"--check-wiring", "rfc2217://127.0.0.1:99999"},
         "COM1: cannot open rfc2217://127.0.0.1:99999: the port number must be 1 to 65535, not "
         "99999\n"},
        {{"--list", "extra"},
         "linetester: --list takes no device, not \"extra\". Usage: linetester --list\n"},
        {{"--check-wiring", "--list"},
         "linetester: --list and --check-wiring cannot go together. Usage: linetester --list, or "
         "linetester --check-wiring [DEVICE]\n"},
    };
    const Environment environment = {{"XDG_CONFIG_HOME", directory.file("config")},
                                     {"LC_ALL", "C.UTF-8"},
                                     {"QT_QPA_PLATFORM", "offscreen"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.arguments.back());
        testsupport::ChildProcess child(
            {LINETESTER_PROGRAM, each.arguments, environment, {"DISPLAY", "PORT_COM1"}});
        child.closeInput();
        const auto status = child.waitForExit(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(testsupport::exitedWithCode(*status, 2))
            << testsupport::describeWaitStatus(*status);
        EXPECT_EQ(child.standardError(), each.said);
        EXPECT_EQ(child.readLine(0ms), std::nullopt) << "nothing on standard output";
    }
}

// The log's rows after its header, without their time columns:
// "CTS,1,read"; none while there is no file yet.
std::vector<std::string> logRows(const std::string& path) {
    std::vector<std::string> rows;
    std::istringstream text(testsupport::readWholeFile(path));
    std::string line;
    std::getline(text, line);
    while (std::getline(text, line)) {
        // Finds the second comma, the end of the two time columns: "T,S,CTS,1,read" is cut to
        // "CTS,1,read". A row with fewer than two commas comes through whole, because npos + 1
        // wraps to 0.
        const auto second = line.find(',', line.find(',') + 1);
        rows.push_back(line.substr(second + 1));
    }
    return rows;
}

// The log's rows come in the order the library saw their changes, its own
// switches and the inputs' changes through one queue, so its seconds never
// go back. Which of a switch and an input change comes first is decided by
// when the library saw each, not by when a test made them: a test that wants
// an input's row before the close sequence's waits for that row.
bool secondsNeverGoBack(const std::string& path) {
    std::istringstream text(testsupport::readWholeFile(path));
    std::string line;
    std::getline(text, line);
    double last = 0;
    while (std::getline(text, line)) {
        const auto first = line.find(',');
        const double seconds = std::stod(line.substr(first + 1));
        if (seconds < last) return false;
        last = seconds;
    }
    return true;
}

TEST(ChangeLog, KnownEdgesGiveExactlyTheirRowsAndSigtermLeavesTheLogWhole) {
    Rig rig;
    const std::string path = rig.directory.file("changes.csv");
    testsupport::ChildProcess program({LINETESTER_PROGRAM,
                                       {rig.pty.linkPath(), "--log", path},
                                       rig.environment("test"),
                                       {"DISPLAY"}});
    const auto rowsAre = [&](std::size_t count) {
        return testsupport::waitUntil([&] { return logRows(path).size() >= count; }, 5s);
    };
    // The port's row and the start sequence.
    ASSERT_TRUE(rowsAre(4)) << testsupport::readWholeFile(path) << program.standardError();
    rig.modem.setInputs(TIOCM_CTS);
    ASSERT_TRUE(rowsAre(5));
    rig.modem.pulse(TIOCM_CAR);
    ASSERT_TRUE(rowsAre(7));
    rig.modem.setInputs(0);
    ASSERT_TRUE(rowsAre(8));

    kill(program.pid(), SIGTERM);
    const auto status = program.waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0))
        << testsupport::describeWaitStatus(*status);
    const std::string link = rig.pty.linkPath();
    EXPECT_EQ(logRows(path),
              (std::vector<std::string>{link + ",1,opened", "RTS,0,opening", "DTR,0,opening",
                                        "TXD,0,opening", "CTS,1,read", "DCD,1,counted",
                                        "DCD,0,counted", "CTS,0,read", "RTS,0,switched",
                                        "DTR,0,switched", "TXD,0,switched", link + ",0,closed"}))
        << testsupport::readWholeFile(path);
    EXPECT_TRUE(secondsNeverGoBack(path)) << testsupport::readWholeFile(path);
    const std::string text = testsupport::readWholeFile(path);
    EXPECT_TRUE(text.starts_with("time,seconds,line,level,how\n")) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(ChangeLog, AnInputTheDriverCannotReportWritesNoRows) {
    Rig rig;
    const std::string path = rig.directory.file("changes.csv");
    Environment environment = rig.environment("test");
    set(environment, "FAKEMODEM_DRIVER", "cdc_acm");
    testsupport::ChildProcess program(
        {LINETESTER_PROGRAM, {rig.pty.linkPath(), "--log", path}, environment, {"DISPLAY"}});
    const auto rowsAre = [&](std::size_t count) {
        return testsupport::waitUntil([&] { return logRows(path).size() >= count; }, 5s);
    };
    // The port's row and the start sequence.
    ASSERT_TRUE(rowsAre(4)) << testsupport::readWholeFile(path) << program.standardError();
    rig.modem.setInputs(TIOCM_CTS);
    rig.modem.pulse(TIOCM_CTS);
    rig.modem.setInputs(TIOCM_CTS | TIOCM_DSR);
    // DSR's row: CTS's changes, which cdc_acm cannot report, wrote none.
    ASSERT_TRUE(rowsAre(5)) << testsupport::readWholeFile(path);
    kill(program.pid(), SIGTERM);
    ASSERT_TRUE(program.waitForExit(10s));
    const std::string link = rig.pty.linkPath();
    EXPECT_EQ(logRows(path),
              (std::vector<std::string>{link + ",1,opened", "RTS,0,opening", "DTR,0,opening",
                                        "TXD,0,opening", "DSR,1,read", "RTS,0,switched",
                                        "DTR,0,switched", "TXD,0,switched", link + ",0,closed"}))
        << testsupport::readWholeFile(path);
    EXPECT_TRUE(secondsNeverGoBack(path)) << testsupport::readWholeFile(path);
}

TEST(ChangeLog, AFileThatCannotBeWrittenStopsTheProgramBeforeThePortOpens) {
    Rig rig;
    const std::string path = rig.directory.file("no/such/folder/changes.csv");
    const Finished finished =
        runToEnd({rig.pty.linkPath(), "--log", path}, rig.environment("test"));
    EXPECT_TRUE(testsupport::exitedWithCode(finished.status, 2))
        << testsupport::describeWaitStatus(finished.status);
    EXPECT_EQ(finished.err,
              "linetester: cannot write the log " + path + ": no such file or directory\n");
    // An empty layer log means the device was not even opened, so a bad log path leaves the port's
    // lines untouched.
    EXPECT_TRUE(rig.modem.log().empty()) << rig.modem.logText();
}

// One change as sigrok's reader gives it back: microseconds from the dump's
// start, the wire's name, its value.
struct ReadBack {
    long long us;
    std::string wire;
    char value;
};

// The VCD file at path as sigrok-cli reads it (-I vcd) and writes it again
// (-O vcd): one "#time value id value id ..." line per time, its ids
// declared in $var lines. A file sigrok cannot read gives no changes.
std::vector<ReadBack> readBySigrok(const std::string& path, std::string* output) {
    const std::string command = std::string(SIGROK_CLI) + " -I vcd -i '" + path + "' -O vcd 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) *output += buffer;
    ::pclose(pipe);
    std::map<std::string, std::string> names;
    std::vector<ReadBack> changes;
    std::istringstream lines(*output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "$var") {
            std::string type, width, id, name;
            words >> type >> width >> id >> name;
            names[id] = name;
        } else if (first.starts_with('#')) {
            const long long us = std::stoll(first.substr(1));
            for (std::string value; words >> value;)
                changes.push_back({us, names[value.substr(1)], value[0]});
        }
    }
    return changes;
}

// The changes of the wires named, after time 0 (the dump's initial values).
std::vector<ReadBack> changesOf(const std::vector<ReadBack>& all,
                                const std::vector<std::string>& wires) {
    std::vector<ReadBack> picked;
    for (const ReadBack& change : all)
        if (change.us > 0 && std::find(wires.begin(), wires.end(), change.wire) != wires.end())
            picked.push_back(change);
    return picked;
}

std::string describe(const std::vector<ReadBack>& changes) {
    std::string text;
    for (const ReadBack& change : changes)
        text += std::to_string(change.us) + " " + change.wire + "=" + change.value + "\n";
    return text;
}

// --vcd on the window: inputs driven at known moments come back through
// sigrok's reader in order, at the times they were driven (the stand-in is
// read every millisecond: each stamp is up to a read interval and a
// scheduling delay late, so 5 ms either way; its counts every 10 ms, so
// 15 ms for the pulse no read saw), the counted pulse on DCD as a 1 µs
// pulse with its mark, and the dump ends with the port's close.
TEST(VcdFile, DrivenEdgesComeBackThroughSigrokAtTheirTimes) {
    Rig rig;
    const std::string path = rig.directory.file("lines.vcd");
    testsupport::ChildProcess program({LINETESTER_PROGRAM,
                                       {rig.pty.linkPath(), "--vcd", path},
                                       rig.environment("test"),
                                       {"DISPLAY"}});
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return testsupport::readWholeFile(path).find("$enddefinitions") != std::string::npos;
        },
        5s))
        << program.standardError();
    std::this_thread::sleep_for(300ms);  // the start sequence is over
    struct Drive {
        std::uint32_t inputs;
        bool pulseDcd;
    };
    const Drive drives[] = {{TIOCM_CTS, false}, {TIOCM_CTS | TIOCM_DSR, false}, {TIOCM_DSR, false},
                            {TIOCM_DSR, true},  {TIOCM_DSR | TIOCM_RNG, false}, {0, false}};
    std::vector<std::chrono::steady_clock::time_point> drivenAt;
    for (const Drive& drive : drives) {
        drivenAt.push_back(std::chrono::steady_clock::now());
        if (drive.pulseDcd)
            rig.modem.pulse(TIOCM_CAR);
        else
            rig.modem.setInputs(drive.inputs);
        std::this_thread::sleep_for(60ms);
    }
    kill(program.pid(), SIGTERM);
    const auto status = program.waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0)) << program.standardError();

    std::string output;
    const std::vector<ReadBack> all = readBySigrok(path, &output);
    const std::vector<ReadBack> inputs = changesOf(all, {"CTS", "DCD", "DSR", "RI", "DCD_counted"});
    // The edge each drive made, by its wire and value, in order.
    const std::vector<std::pair<std::string, char>> expected = {
        {"CTS", '1'}, {"DSR", '1'},         {"CTS", '0'}, {"DCD", '1'}, {"DCD_counted", '1'},
        {"DCD", '0'}, {"DCD_counted", '0'}, {"RI", '1'},  {"DSR", '0'}, {"RI", '0'}};
    ASSERT_EQ(inputs.size(), expected.size()) << describe(inputs) << output;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(inputs[i].wire, expected[i].first) << describe(inputs);
        EXPECT_EQ(inputs[i].value, expected[i].second) << describe(inputs);
    }
    // The drives' edges, by index into expected: times from the first.
    const std::size_t edgeOfDrive[] = {0, 1, 2, 3, 7, 8};
    const auto sinceFirst = [&](std::size_t drive) {
        return std::chrono::duration_cast<std::chrono::microseconds>(drivenAt[drive] - drivenAt[0])
            .count();
    };
    for (std::size_t drive = 1; drive < std::size(edgeOfDrive); ++drive) {
        const long long seen = inputs[edgeOfDrive[drive]].us - inputs[0].us;
        // A pulse no read saw is stamped when its count is read, every 10 ms.
        const long long tolerance = drives[drive].pulseDcd ? 15'000 : 5'000;
        EXPECT_NEAR(seen, sinceFirst(drive), tolerance) << "drive " << drive << "\n"
                                                        << describe(inputs);
    }
    // Counted, not timed: 1 µs wide, marked for exactly that microsecond.
    EXPECT_EQ(inputs[5].us - inputs[3].us, 1) << describe(inputs);
    EXPECT_EQ(inputs[4].us, inputs[3].us);
    EXPECT_EQ(inputs[6].us, inputs[5].us);
    // The close sequence and the port's end come after every input's edge.
    const std::vector<ReadBack> port = changesOf(all, {"port"});
    ASSERT_EQ(port.size(), 1u) << output;
    EXPECT_EQ(port[0].value, '0');
    EXPECT_GT(port[0].us, inputs.back().us);
}

// --vcd beside --check-wiring: the check's switches and the inputs that
// follow them, through the loopback wiring, in the file sigrok reads.
TEST(VcdFile, TheWiringCheckWritesItsSwitchesAndAnswers) {
    Rig rig;
    const std::string path = rig.directory.file("check.vcd");
    const Finished finished = runToEnd({"--check-wiring", "--vcd", path, rig.pty.linkPath()},
                                       rig.environment("loopback"));
    EXPECT_TRUE(testsupport::exitedWithCode(finished.status, 0)) << finished.err;
    std::string output;
    const std::vector<ReadBack> changes =
        changesOf(readBySigrok(path, &output), {"RTS", "CTS", "port"});
    ASSERT_GE(changes.size(), 5u) << output;
    EXPECT_EQ(changes[0].wire + changes[0].value, "RTS1") << describe(changes);
    EXPECT_EQ(changes[1].wire + changes[1].value, "CTS1") << describe(changes);
    EXPECT_EQ(changes[2].wire + changes[2].value, "RTS0") << describe(changes);
    EXPECT_EQ(changes[3].wire + changes[3].value, "CTS0") << describe(changes);
    EXPECT_EQ(changes.back().wire + changes.back().value, "port0") << describe(changes);
}

}  // namespace
