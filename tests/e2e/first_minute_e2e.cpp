// The real build/linetester as a newcomer meets it, in a private X server
// and a private /dev without this machine's serial ports, on ptys given
// modem lines by the test layer (tests/fakemodem): the status line's
// invitation on a start without COM1, a port in use that opens by itself
// once its lock file's holder has ended, a switch that waits for the port,
// the counters after the start and after a wiring check, and "Close port"
// giving the device back to a second program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fake_modem.h"
#include "private_dev.h"
#include "pty_plug.h"
#include "window_caption.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::FakeModem;
using testsupport::PtyPlug;
using testsupport::Screenshot;
using testsupport::TempDir;
using testsupport::XServer;
using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr int kLeft = 226, kTop = 156;
constexpr std::uint32_t kLime = 0x00ff00;

struct Area {
    int x, y, width, height;  // client coordinates
};
constexpr Area kDtrSquare{143, 29, 24, 24}, kRtsSquare{143, 68, 24, 24};
// The status line: its first and second line of text, its arrow's place.
constexpr Area kFirstLine{8, 328, 280, 13}, kSecondLine{8, 343, 280, 10};
constexpr Area kArrow{300, 328, 12, 36};
// The counters of CTS, DCD, DSR and RI.
constexpr Area kCounters[] = {
    {189, 179, 40, 24}, {189, 217, 40, 24}, {189, 256, 40, 24}, {189, 296, 40, 24}};
struct Point {
    int x, y;
};
constexpr Point kDtrOn{87, 41}, kRtsOn{87, 80}, kStatusLine{150, 340};

std::vector<std::string> commands(const FakeModem& modem, std::size_t from = 0) {
    std::vector<std::string> result;
    const auto log = modem.log();
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].call == "TIOCMGET" || log[i].call == "TIOCGICOUNT") continue;
        result.push_back(log[i].call + (log[i].argument.empty() ? "" : " " + log[i].argument));
    }
    return result;
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The calls after the last open: the start sequence comes first.
std::vector<std::string> afterLastOpen(const FakeModem& modem) {
    const auto calls = commands(modem);
    auto last = calls.end();
    for (auto it = calls.begin(); it != calls.end(); ++it)
        if (it->rfind("open", 0) == 0) last = it;
    if (last == calls.end()) return {};
    std::vector<std::string> after;
    std::copy_if(std::next(last), calls.end(), std::back_inserter(after),
                 [](const std::string& call) { return call.rfind("T", 0) == 0; });
    return after;
}

// After the lowering that follows the open at once (DTR and RTS together).
bool hasStartSequence(std::vector<std::string> calls) {
    if (!calls.empty() && calls.front() == "TIOCMBIC DTR|RTS") calls.erase(calls.begin());
    for (const char* wanted : {"TIOCMBIC RTS", "TIOCMBIC DTR", "TIOCCBRK"})
        if (std::find(calls.begin(), calls.begin() + std::min<std::size_t>(3, calls.size()),
                      wanted) == calls.begin() + std::min<std::size_t>(3, calls.size()))
            return false;
    return true;
}

class FirstMinuteOnScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new XServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a private /dev needs root";
    }
    void TearDown() override {
        if (program && !program->waitForExit(0ms)) {
            if (window) server->closeWindow(window);
            program->waitForExit(5s);
        }
    }

    ChildOptions options(const std::vector<std::string>& arguments, Environment environment) {
        environment.emplace_back("XDG_CONFIG_HOME", scratch.file("config"));
        environment.emplace_back("XDG_RUNTIME_DIR", runtimeDir.path());
        environment.emplace_back("PORT_LOCK_DIR", locks.path());
        environment.emplace_back("DISPLAY", server->displayName());
        environment.emplace_back("QT_QPA_PLATFORM", "xcb");
        environment.emplace_back("LSAN_OPTIONS",
                                 "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0");
        std::vector<std::string> unset = {"WAYLAND_DISPLAY", "PORT_COM1"};
        for (const auto& [name, value] : environment)
            unset.erase(std::remove(unset.begin(), unset.end(), name), unset.end());
        ChildOptions child{LINETESTER_PROGRAM, {}, environment, unset};
        child.run = privateDev::exec(LINETESTER_PROGRAM, arguments, scratch.path());
        return child;
    }
    void launch(const std::vector<std::string>& arguments, const Environment& environment) {
        program = std::make_unique<ChildProcess>(options(arguments, environment));
        window = server->waitForWindow(linetester::kWindowCaption, 10s);
        ASSERT_NE(window, 0u) << "no window; stderr:\n" << program->standardError();
        ASSERT_TRUE(XServer::waitUntil([&] { return ink(kFirstLine) > 20; }, 5s))
            << "the status line shows nothing";
    }
    void closeWindow() {
        server->closeWindow(window);
        const auto status = program->waitForExit(5s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(testsupport::exitedWithCode(*status, 0))
            << testsupport::describeWaitStatus(*status) << "\n"
            << program->standardError();
        program.reset();
        window = 0;
    }

    static Screenshot grab(const Area& area) {
        return server->grab(kLeft + area.x, kTop + area.y, area.width, area.height);
    }
    // Pixels of an area that are not the window's background.
    static int ink(const Area& area) {
        const auto shot = grab(area);
        const auto background = server->pixel(kLeft + 3, kTop + 3);
        return int(std::count_if(shot.pixels.begin(), shot.pixels.end(),
                                 [&](std::uint32_t colour) { return colour != background; }));
    }
    static int pixelsOf(const Area& area, std::uint32_t colour) {
        const auto shot = grab(area);
        return int(std::count(shot.pixels.begin(), shot.pixels.end(), colour));
    }
    static void click(const Point& point) { server->click(kLeft + point.x, kTop + point.y); }
    static bool counterLike(int one, int other) {
        return grab(kCounters[one]).pixels == grab(kCounters[other]).pixels;
    }
    // Opens the menu from the status line and picks the entry that many
    // places up from its bottom.
    static void pickFromBottom(int upward) {
        const int probeX = kLeft + 60, probeY = kTop + 396 + 12;
        const std::uint32_t bare = server->pixel(probeX, probeY);
        click(kStatusLine);
        ASSERT_TRUE(XServer::waitUntil([&] { return server->pixel(probeX, probeY) != bare; }, 5s))
            << "no menu";
        for (int i = 0; i < upward; ++i) server->pressKey("Up");
        server->pressKey("Return");
    }

    static XServer* server;
    TempDir scratch;
    TempDir runtimeDir;
    TempDir locks;
    std::unique_ptr<ChildProcess> program;
    Window window = 0;
};

XServer* FirstMinuteOnScreen::server = nullptr;

// A start from the desktop menu with no COM1, no PORT_COM1 and nothing
// remembered: the status line's text runs onto a second line with what to
// do, and its arrow shows. An open port's text alone is one line: the
// second line stays empty, so the check can fail.
TEST_F(FirstMinuteOnScreen, AStartWithoutCom1SaysHowToChooseAPort) {
    launch({}, {});
    EXPECT_TRUE(XServer::waitUntil([&] { return ink(kSecondLine) > 40; }, 3s))
        << "no second line of text; stderr:\n"
        << program->standardError();
    EXPECT_GT(ink(kArrow), 6) << "no arrow at the status line's right end";
    std::printf("waiting: %d and %d pixels of text on the first two lines\n", ink(kFirstLine),
                ink(kSecondLine));
    ASSERT_NO_FATAL_FAILURE(closeWindow());

    PtyPlug pty(scratch.file("usb-serial-port0"));
    FakeModem modem(scratch.path());
    Environment environment = modem.environment(pty.linkPath(), false);
    environment.emplace_back("PORT_COM1", pty.devicePath());
    launch({}, environment);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ink(kSecondLine), 0) << "an open port's one line runs onto a second";
    ASSERT_NO_FATAL_FAILURE(closeWindow());
}

// In use by a program its lock file names: the device is not opened while
// that program runs, and opens by itself with the start sequence once it
// has ended.
TEST_F(FirstMinuteOnScreen, APortInUseOpensByItselfOnceItsLockFileHolderEnds) {
    PtyPlug pty(scratch.file("usb-serial-port0"));
    FakeModem modem(scratch.path());
    ChildProcess holder(ChildOptions{"/bin/sleep", {"60"}, {}, {}});
    const std::string lockName =
        "LCK.." + std::filesystem::path(pty.devicePath()).filename().string();
    {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder.pid()));
        std::ofstream(locks.file(lockName)) << text;
    }
    Environment environment = modem.environment(pty.linkPath(), false);
    environment.emplace_back("PORT_COM1", pty.linkPath());
    launch({}, environment);
    std::this_thread::sleep_for(1200ms);  // two looks at the lock file
    EXPECT_EQ(join(commands(modem)), "") << "the device was opened under its holder";
    EXPECT_NE(
        program->standardError().find("in use by sleep (pid " + std::to_string(holder.pid()) + ")"),
        std::string::npos)
        << program->standardError();

    ::kill(holder.pid(), SIGTERM);
    ASSERT_TRUE(holder.waitForExit(5s));
    EXPECT_TRUE(XServer::waitUntil([&] { return hasStartSequence(afterLastOpen(modem)); }, 3s))
        << "stderr:\n"
        << program->standardError() << "layer:\n"
        << join(commands(modem));
    EXPECT_EQ(modem.outputs(), 0u);
    ASSERT_NO_FATAL_FAILURE(closeWindow());
    std::filesystem::remove(locks.file(lockName));
}

// Held without a lock file (flock, as a second linetester or a terminal
// program holds it): only the open revealed it, so it is not opened again
// and again, which would raise DTR and RTS under that program each time.
TEST_F(FirstMinuteOnScreen, AHolderWithoutALockFileIsNotProbed) {
    PtyPlug pty(scratch.file("usb-serial-port0"));
    FakeModem modem(scratch.path());
    const int held = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    Environment environment = modem.environment(pty.linkPath(), false);
    environment.emplace_back("PORT_COM1", pty.linkPath());
    launch({}, environment);
    std::this_thread::sleep_for(1500ms);  // three looks, were it looking
    const auto calls = commands(modem);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("open", 0) == 0; }),
              1)
        << join(calls);
    EXPECT_NE(program->standardError().find("in use by another program\n"), std::string::npos)
        << program->standardError();
    ::close(held);
    ASSERT_NO_FATAL_FAILURE(closeWindow());
}

// "DTR an" while the device is not there yet: the square shows its waiting
// mark, not green; once the device appears and DTR is on, it is green.
TEST_F(FirstMinuteOnScreen, ASwitchWhileWaitingShowsItWaitsThenGreen) {
    const std::string link = scratch.file("usb-later-port0");
    FakeModem modem(scratch.path());
    Environment environment = modem.environment(link, false);
    environment.emplace_back("PORT_COM1", link);
    launch({}, environment);
    const int rtsMarks = ink({kRtsSquare.x + 3, kRtsSquare.y + 3, 18, 18});
    click(kDtrOn);
    EXPECT_TRUE(XServer::waitUntil(
        [&] {
            return ink({kDtrSquare.x + 3, kDtrSquare.y + 3, 18, 18}) > rtsMarks + 20;
        },
        2s))
        << "no waiting mark on the DTR square";
    EXPECT_EQ(pixelsOf(kDtrSquare, kLime), 0) << "shown on with no device";

    PtyPlug pty(link);
    EXPECT_TRUE(XServer::waitUntil([&] { return pixelsOf(kDtrSquare, kLime) > 200; }, 3s))
        << "stderr:\n"
        << program->standardError() << "layer:\n"
        << join(commands(modem));
    EXPECT_EQ(modem.describeOutputs(), "DTR on, RTS off, TXD off");
    ASSERT_NO_FATAL_FAILURE(closeWindow());
}

// On the simulated loopback plug the counters read 0 after the start (all
// four look alike), count a click, leave the wiring check's edges out, and a
// click on one resets that one alone.
TEST_F(FirstMinuteOnScreen, TheCountersCountTheUsersChangesOnly) {
    launch({"loopback"}, {});
    std::this_thread::sleep_for(400ms);
    for (int counter : {0, 1, 2})
        EXPECT_TRUE(counterLike(counter, 3))
            << "counter " << counter << " is not 0 after the start";
    click(kRtsOn);  // CTS follows
    click(kDtrOn);  // DSR and DCD follow
    ASSERT_TRUE(XServer::waitUntil([&] { return !counterLike(0, 3) && !counterLike(2, 3); }, 2s))
        << "the clicks were not counted";
    const auto ctsBefore = grab(kCounters[0]).pixels;

    // "Check wiring…", under "Start change log…", "Reset change counters"
    // and "Timeline…".
    pickFromBottom(4);
    const Window ask = server->waitForWindow("Check wiring", 5s);
    ASSERT_NE(ask, 0u) << "no confirmation";
    server->focus(ask);
    std::this_thread::sleep_for(100ms);
    server->pressKey("Return");
    const Window report = server->waitForWindow("Wiring", 10s);
    ASSERT_NE(report, 0u) << "no report; stderr:\n" << program->standardError();
    // The report, which lies over the window, goes; the check's last edges
    // have settled, and the light of a counter the driver's counts moved is
    // out.
    server->closeWindow(report);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(grab(kCounters[0]).pixels, ctsBefore) << "the check's RTS edges were counted";
    EXPECT_TRUE(counterLike(1, 2)) << "DCD and DSR differ after the check";

    click({200, 190});  // the CTS counter
    EXPECT_TRUE(XServer::waitUntil([&] { return counterLike(0, 3); }, 2s)) << "CTS not reset";
    EXPECT_FALSE(counterLike(2, 3)) << "DSR was reset by a click on CTS";
    ASSERT_NO_FATAL_FAILURE(closeWindow());
}

// "Close port": the close sequence, then the device is free for a second
// program, which the open port refused before.
TEST_F(FirstMinuteOnScreen, ClosePortGivesTheDeviceToASecondProgram) {
    PtyPlug pty(scratch.file("usb-serial-port0"));
    FakeModem modem(scratch.path());
    Environment environment = modem.environment(pty.linkPath(), false);
    environment.emplace_back("PORT_COM1", pty.linkPath());
    launch({}, environment);
    ASSERT_TRUE(XServer::waitUntil([&] { return hasStartSequence(afterLastOpen(modem)); }, 3s));
    click(kDtrOn);
    ASSERT_TRUE(XServer::waitUntil([&] { return modem.outputs() != 0; }, 2s));
    // A second program: the wiring check on the same device. It says "in
    // use" while the window holds the port.
    const auto secondSaysInUse = [&] {
        ChildProcess checker(
            options({"--check-wiring", pty.linkPath()}, modem.environment(pty.linkPath(), false)));
        EXPECT_TRUE(checker.waitForExit(10s)) << "the check did not end";
        return checker.standardError().find("in use") != std::string::npos;
    };
    EXPECT_TRUE(secondSaysInUse()) << "a second program took the open port";
    const std::size_t before = modem.log().size();

    pickFromBottom(6);  // "Close port", above "Sequence…"
    EXPECT_TRUE(XServer::waitUntil(
        [&] {
            const auto calls = commands(modem, before);
            return std::any_of(calls.begin(), calls.end(),
                               [](const std::string& call) { return call.rfind("close", 0) == 0; });
        },
        3s))
        << join(commands(modem, before));
    const auto calls = commands(modem, before);
    EXPECT_EQ(std::vector<std::string>(calls.begin(),
                                       calls.begin() + std::min<std::size_t>(3, calls.size())),
              (std::vector<std::string>{"TIOCMBIC RTS", "TIOCMBIC DTR", "TIOCCBRK"}))
        << join(calls);
    EXPECT_FALSE(secondSaysInUse()) << "the closed port was not given back";
    ASSERT_NO_FATAL_FAILURE(closeWindow());
}

// --check-wiring --log: the port's rows, the check's switches and the
// inputs' answers, on the simulated loopback plug. No display is needed.
TEST(CheckWiringLog, WritesTheChecksSwitchesAndTheInputsAnswers) {
    TempDir place;
    const std::string log = place.file("check.csv");
    ChildProcess check(ChildOptions{LINETESTER_PROGRAM,
                                    {"--check-wiring", "loopback", "--log", log},
                                    {{"PORT_LOCK_DIR", place.path()}},
                                    {"DISPLAY", "WAYLAND_DISPLAY", "PORT_COM1"}});
    const auto status = check.waitForExit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0)) << check.standardError();
    std::ifstream file(log);
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "time,seconds,line,level,how");
    std::vector<std::string> rows;
    while (std::getline(file, line)) {
        const auto second = line.find(',', line.find(',') + 1);
        rows.push_back(line.substr(second + 1));
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "loopback,1,opened");
    EXPECT_EQ(rows.back(), "loopback,0,closed");
    for (const char* wanted :
         {"RTS,1,check", "CTS,1,read", "RTS,0,check", "CTS,0,read", "DTR,1,check", "DSR,1,read",
          "DCD,1,read", "TXD,1,check", "RI,1,read", "TXD,0,check"})
        EXPECT_NE(std::find(rows.begin(), rows.end(), wanted), rows.end())
            << wanted << " missing:\n"
            << join(rows);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& row) { return row.ends_with(",switched"); }),
              0)
        << "the check's switches are not marked as the check's:\n"
        << join(rows);
}

}  // namespace
