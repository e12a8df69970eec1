// The real build/linetester choosing its port, in a private X server and in
// a private /dev where this machine's serial ports do not exist: which
// device wins (argument, PORT_COM1, the remembered choice, COM1), choosing
// another device in the window and finding it again after a restart, a
// start from the desktop menu with no port there, the command line without
// a display, and the close sequence on signals and on losing the X server.
// The modem-line layer's log shows what reached each device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fake_modem.h"
#include "private_dev.h"
#include "pty_plug.h"
#include "read_file.h"
#include "scratch_lock_dir.h"
#include "wait_until.h"
#include "window_caption.h"
#include "x_server.h"

namespace {

// The programs these tests start inherit it: no lock of theirs lands in the
// machine's /run/lock.
testsupport::ScratchLockDir* const lockDir = testsupport::registerScratchLockDir();

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::FakeModem;
using testsupport::PtyPlug;
using testsupport::TempDir;
using testsupport::XServer;
using Environment = std::vector<std::pair<std::string, std::string>>;

using linetester::kWindowCaption;
constexpr int kWindowLeft = 226;
constexpr int kWindowTop = 156;
constexpr std::uint32_t kLime = 0x00ff00;
const std::vector<std::string> kOffSequence = {"TIOCMBIC RTS", "TIOCMBIC DTR", "TIOCCBRK"};

struct Point {
    int x, y;  // client coordinates
    int screenX() const { return kWindowLeft + x; }
    int screenY() const { return kWindowTop + y; }
};
constexpr Point kDtrOn{87, 41}, kRtsOn{87, 80}, kTxdOn{87, 119};
constexpr Point kDtrSquare{155, 41};
constexpr Point kStatusLine{150, 340};
constexpr int kStatusTop = 332, kStatusBottom = 348, kStatusLeft = 10, kStatusRight = 300;

// The device's commands in the layer's log from index from on, reads left
// out: "open /dev/pts/3", "TIOCMBIS DTR", "close", ...
std::vector<std::string> commands(const FakeModem& modem, std::size_t from = 0) {
    std::vector<std::string> result;
    const auto log = modem.log();
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].call == "TIOCMGET") continue;
        result.push_back(log[i].call + (log[i].argument.empty() ? "" : " " + log[i].argument));
    }
    return result;
}

bool opened(const FakeModem& modem) {
    for (const auto& call : modem.log())
        if (call.call == "open") return true;
    return false;
}

// Whether sequence appears in order (not necessarily adjacent) in calls.
bool inOrder(const std::vector<std::string>& calls, const std::vector<std::string>& sequence) {
    auto at = calls.begin();
    for (const auto& wanted : sequence) {
        at = std::find(at, calls.end(), wanted);
        if (at == calls.end()) return false;
        ++at;
    }
    return true;
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

class PortChoice : public ::testing::Test {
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

    std::string configHome() const { return scratch.file("config"); }

    void remember(const std::string& device) {
        std::filesystem::create_directories(configHome() + "/linetester");
        std::ofstream(configHome() + "/linetester/linetester.conf")
            << "[port]\nCOM1=" << device << "\n";
    }
    std::string rememberedFile() const {
        return testsupport::readWholeFile(configHome() + "/linetester/linetester.conf");
    }

    // Starts the program in a private /dev, its own settings folder and the
    // given X server (none: no display at all).
    void launch(std::vector<std::string> arguments, Environment environment, const XServer* display,
                const std::string& ttyS0 = {}) {
        environment.emplace_back("XDG_CONFIG_HOME", configHome());
        environment.emplace_back("XDG_RUNTIME_DIR", runtimeDir.path());
        // Only read by a sanitized build.
        environment.emplace_back("LSAN_OPTIONS",
                                 "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0");
        std::vector<std::string> unset = {"WAYLAND_DISPLAY", "PORT_COM1", "DISPLAY",
                                          "QT_QPA_PLATFORM"};
        if (display) {
            environment.emplace_back("DISPLAY", display->displayName());
            environment.emplace_back("QT_QPA_PLATFORM", "xcb");
        }
        // PORT_COM1 only where the test sets it.
        for (const auto& [name, value] : environment)
            unset.erase(std::remove(unset.begin(), unset.end(), name), unset.end());
        ChildOptions options{LINETESTER_PROGRAM, {}, environment, unset};
        options.run = privateDev::exec(LINETESTER_PROGRAM, arguments, scratch.path(), ttyS0);
        program = std::make_unique<ChildProcess>(options);
    }

    // Waits for the window on server and for it to be painted.
    void waitForWindow(XServer& on = *server) {
        window = on.waitForWindow(kWindowCaption, 10s);
        ASSERT_NE(window, 0u) << "no window; stderr:\n" << program->standardError();
        ASSERT_TRUE(XServer::waitUntil([&] { return statusLinePixels(on) > 20; }, 5s))
            << "the status line shows nothing";
    }

    // Pixels of the status line's band that are not the window's background.
    static int statusLinePixels(XServer& on) {
        const auto shot = on.grab(kWindowLeft + kStatusLeft, kWindowTop + kStatusTop,
                                  kStatusRight - kStatusLeft, kStatusBottom - kStatusTop);
        const auto background = on.pixel(kWindowLeft + 5, kWindowTop + 5);
        return int(std::count_if(shot.pixels.begin(), shot.pixels.end(),
                                 [&](std::uint32_t colour) { return colour != background; }));
    }

    static void click(const Point& point, XServer& on = *server) {
        on.click(point.screenX(), point.screenY());
    }
    static bool dtrLit(XServer& on = *server) {
        return on.pixel(kDtrSquare.screenX(), kDtrSquare.screenY()) == kLime;
    }

    // Types text into whatever has the keyboard focus.
    static void type(const std::string& text) {
        ChildProcess typist(ChildOptions{
            "xdotool", {"type", "--delay", "5", text}, {{"DISPLAY", server->displayName()}}, {}});
        typist.waitForExit(10s);
    }

    // Presses keys, "ctrl+a", in whatever has the keyboard focus.
    static void key(const std::string& keys) {
        ChildProcess presser(ChildOptions{"xdotool",
                                          {"key", "--clearmodifiers", keys},
                                          {{"DISPLAY", server->displayName()}},
                                          {}});
        presser.waitForExit(10s);
    }

    void closeAndExpectExitZero() {
        server->closeWindow(window);
        const auto status = program->waitForExit(5s);
        ASSERT_TRUE(status) << "still running after WM_DELETE_WINDOW";
        EXPECT_TRUE(testsupport::exitedWithCode(*status, 0))
            << testsupport::describeWaitStatus(*status) << "\n"
            << program->standardError();
    }

    static XServer* server;
    TempDir scratch;
    TempDir runtimeDir;
    std::unique_ptr<ChildProcess> program;
    Window window = 0;
};

XServer* PortChoice::server = nullptr;

// Which device COM1 is, first match wins. The winner is the one pty the
// layer watches; every other candidate is a path that does not exist, and
// /dev/ttyS0 does not exist either unless the row makes the pty stand in for
// it, so a wrong winner opens nothing the layer sees.
struct WinnerCase {
    const char* what;
    std::vector<std::string> arguments;  // "PTY" stands for the pty's link
    const char* portCom1;                // nullptr: unset
    const char* remembered;              // nullptr: no settings file
    bool ptyAsTtyS0;
};
const WinnerCase kWinners[] = {
    {"argument over PORT_COM1 and the remembered port",
     {"PTY"},
     "MISSING-ENV",
     "MISSING-REMEMBERED",
     false},
    {"--port over PORT_COM1 and the remembered port",
     {"--port", "PTY"},
     "MISSING-ENV",
     "MISSING-REMEMBERED",
     false},
    {"-p=DEVICE as well", {"-p=PTY"}, "MISSING-ENV", nullptr, false},
    {"PORT_COM1 over the remembered port", {}, "PTY", "MISSING-REMEMBERED", false},
    {"the remembered port over COM1", {}, nullptr, "PTY", false},
    {"COM1 when nothing names a device", {}, nullptr, nullptr, true},
};

TEST_F(PortChoice, TheDeviceNamedFirstWins) {
    for (const WinnerCase& row : kWinners) {
        SCOPED_TRACE(row.what);
        TempDir place;
        PtyPlug pty(place.file("usb-serial-port0"));
        FakeModem modem(place.path());
        const auto name = [&](std::string text) {
            const auto replace = [&](const std::string& from, const std::string& to) {
                if (const auto at = text.find(from); at != std::string::npos)
                    text.replace(at, from.size(), to);
            };
            replace("PTY", pty.linkPath());
            replace("MISSING-ENV", place.file("ttyUSB8"));
            replace("MISSING-REMEMBERED", place.file("ttyUSB9"));
            return text;
        };
        std::filesystem::remove_all(configHome());
        if (row.remembered) remember(name(row.remembered));
        Environment environment = modem.environment(pty.linkPath(), false);
        if (row.portCom1) environment.emplace_back("PORT_COM1", name(row.portCom1));
        std::vector<std::string> arguments;
        for (const auto& argument : row.arguments) arguments.push_back(name(argument));

        launch(arguments, environment, server, row.ptyAsTtyS0 ? pty.devicePath() : "");
        ASSERT_NO_FATAL_FAILURE(waitForWindow());
        EXPECT_TRUE(XServer::waitUntil([&] { return opened(modem) && modem.outputs() == 0; }, 3s))
            << "the pty was not opened with the start sequence; stderr:\n"
            << program->standardError() << "layer:\n"
            << join(commands(modem));
        ASSERT_NO_FATAL_FAILURE(closeAndExpectExitZero());
        program.reset();
    }
}

// A remembered choice that is there but cannot be used: the program opens
// nothing (the pty stands in for /dev/ttyS0, and the layer sees no open),
// says why in one line, and waits for the user to choose; --check-wiring
// ends with 2. A link to a settings file that names the pty is not followed.
TEST_F(PortChoice, AnUnusableRememberedChoiceOpensNothing) {
    const std::string file = configHome() + "/linetester/linetester.conf";
    const struct {
        const char* what;
        std::function<void(const std::string& pty)> plant;
        const char* why;
    } cases[] = {
        {"garbage", [&](const std::string&) { std::ofstream(file) << "\x01\x02 not ini\n"; },
         "line 1 is no setting"},
        {"over 64 KB",
         [&](const std::string& pty) {
             std::ofstream(file) << "[port]\nCOM1=" << pty << "\n" << std::string(300000, ';');
         },
         "it is larger than 64 KB"},
        {"a FIFO", [&](const std::string&) { ::mkfifo(file.c_str(), 0644); },
         "it is no regular file"},
        {"a folder", [&](const std::string&) { std::filesystem::create_directory(file); },
         "it is no regular file"},
        {"a symlink",
         [&](const std::string& pty) {
             std::ofstream(scratch.file("elsewhere.conf")) << "[port]\nCOM1=" << pty << "\n";
             std::filesystem::create_symlink(scratch.file("elsewhere.conf"), file);
         },
         "it is a symbolic link"},
        {"an empty value", [&](const std::string&) { std::ofstream(file) << "[port]\nCOM1=\n"; },
         "it names no port"},
    };
    for (const auto& c : cases) {
        for (const bool check : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (check ? ", --check-wiring" : ", the window"));
            TempDir place;
            PtyPlug pty(place.file("usb-serial-port0"));
            FakeModem modem(place.path());
            std::filesystem::remove_all(configHome());
            std::filesystem::remove(scratch.file("elsewhere.conf"));
            std::filesystem::create_directories(configHome() + "/linetester");
            c.plant(pty.linkPath());
            const std::string sentence =
                "linetester: the remembered port could not be read: " + std::string(c.why) + " (" +
                file + "); no port is opened until one is chosen\n";
            if (check) {
                launch({"--check-wiring"}, modem.environment(pty.linkPath(), false), nullptr,
                       pty.devicePath());
                const auto status = program->waitForExit(10s);
                ASSERT_TRUE(status) << "the check hangs";
                EXPECT_TRUE(testsupport::exitedWithCode(*status, 2));
                EXPECT_EQ(program->standardError(), sentence);
            } else {
                launch({}, modem.environment(pty.linkPath(), false), server, pty.devicePath());
                ASSERT_NO_FATAL_FAILURE(waitForWindow());
                std::this_thread::sleep_for(1s);
                EXPECT_EQ(program->standardError(), sentence);
                ASSERT_NO_FATAL_FAILURE(closeAndExpectExitZero());
            }
            EXPECT_FALSE(opened(modem)) << join(commands(modem));
            program.reset();
        }
    }
}

// Start on one pty, choose another through "Other device…", see the close
// sequence on the old one and the start sequence on the new one, then find
// the new one again after a restart. The layer watches whichever pty the
// link "watched" points to; a device opened before keeps being watched.
TEST_F(PortChoice, ChoosingAnotherDeviceInTheWindowSwitchesAndIsRemembered) {
    PtyPlug first(scratch.file("usb-first-port0"));
    PtyPlug second(scratch.file("usb-second-port0"));
    const std::string watched = scratch.file("watched");
    const auto watch = [&](const PtyPlug& pty) {
        std::filesystem::remove(watched + ".new");
        std::filesystem::create_symlink(pty.devicePath(), watched + ".new");
        std::filesystem::rename(watched + ".new", watched);
    };
    watch(first);
    FakeModem modem(scratch.path());
    const Environment environment = modem.environment(watched, false);
    remember(first.linkPath());

    launch({}, environment, server);
    ASSERT_NO_FATAL_FAILURE(waitForWindow());
    ASSERT_TRUE(XServer::waitUntil([&] { return opened(modem) && modem.outputs() == 0; }, 3s))
        << program->standardError() << join(commands(modem));
    click(kDtrOn);
    ASSERT_TRUE(XServer::waitUntil([&] { return dtrLit(); }, 3s)) << join(commands(modem));
    const std::size_t before = modem.log().size();

    watch(second);
    // The menu opens below the status line, over the bare screen.
    const int probeX = kWindowLeft + 60, probeY = kWindowTop + 396 + 12;
    const std::uint32_t bare = server->pixel(probeX, probeY);
    click(kStatusLine);
    ASSERT_TRUE(XServer::waitUntil([&] { return server->pixel(probeX, probeY) != bare; }, 5s))
        << "no menu";
    // From the bottom: "Timeline…", "Reset change counters", "Start change
    // log…", "Check wiring…", "Sequence…", "Close port", "Remote port…",
    // "Other device…".
    for (int i = 0; i < 8; ++i) server->pressKey("Up");
    server->pressKey("Return");
    const Window dialog = server->waitForWindow("Other device", 5s);
    ASSERT_NE(dialog, 0u) << "no dialog";
    server->focus(dialog);
    std::this_thread::sleep_for(100ms);  // the focus reaches the text field
    // The dialog offers the device in use with the cursor after it; the
    // whole of it is selected and typed over.
    key("ctrl+a");
    type(second.linkPath());
    server->pressKey("Return");

    // The library may open the link or the node it points to.
    const auto opensSecond = [&](const std::string& call) {
        return call == "open " + second.linkPath() || call == "open " + second.devicePath();
    };
    ASSERT_TRUE(XServer::waitUntil(
        [&] {
            const auto calls = commands(modem, before);
            const auto openAt = std::find_if(calls.begin(), calls.end(), opensSecond);
            return openAt != calls.end() && inOrder({openAt, calls.end()}, {"TIOCCBRK"}) &&
                   modem.outputs() == 0;
        },
        5s))
        << "stderr:\n"
        << program->standardError() << "layer since the choice:\n"
        << join(commands(modem, before));
    const auto calls = commands(modem, before);
    const auto openAt = std::find_if(calls.begin(), calls.end(), opensSecond);
    const std::vector<std::string> beforeOpen(calls.begin(), openAt);
    // Opening may take more than one open call; what follows them counts.
    std::vector<std::string> afterOpen;
    std::copy_if(openAt, calls.end(), std::back_inserter(afterOpen),
                 [](const std::string& call) { return call.rfind("open ", 0) != 0; });
    EXPECT_TRUE(inOrder(beforeOpen, kOffSequence)) << "old device:\n" << join(beforeOpen);
    EXPECT_TRUE(std::any_of(beforeOpen.begin(), beforeOpen.end(),
                            [](const std::string& call) { return call.rfind("close", 0) == 0; }))
        << "the old device was not closed:\n"
        << join(beforeOpen);
    // DTR and RTS, raised by the open, lowered together right after it; then
    // the start sequence in its order.
    std::vector<std::string> expectedAfterOpen = {"TIOCMBIC DTR|RTS"};
    expectedAfterOpen.insert(expectedAfterOpen.end(), kOffSequence.begin(), kOffSequence.end());
    EXPECT_EQ(
        std::vector<std::string>(afterOpen.begin(),
                                 afterOpen.begin() + std::min<std::size_t>(4, afterOpen.size())),
        expectedAfterOpen)
        << "new device:\n"
        << join(afterOpen);
    EXPECT_TRUE(XServer::waitUntil([&] { return !dtrLit(); }, 2s)) << "DTR still shown on";
    EXPECT_FALSE(XServer::waitUntil([&] { return dtrLit(); }, 200ms)) << "DTR shown on again";
    // Remembered once it has opened.
    EXPECT_TRUE(XServer::waitUntil(
        [&] {
            return rememberedFile().find("COM1=" + second.linkPath() + "\n") != std::string::npos;
        },
        2s))
        << rememberedFile();
    ASSERT_NO_FATAL_FAILURE(closeAndExpectExitZero());

    // Started again from the menu, with nothing on the command line.
    const std::size_t beforeRestart = modem.log().size();
    launch({}, environment, server);
    ASSERT_NO_FATAL_FAILURE(waitForWindow());
    EXPECT_TRUE(XServer::waitUntil(
        [&] {
            const auto calls = commands(modem, beforeRestart);
            return std::find_if(calls.begin(), calls.end(), opensSecond) != calls.end();
        },
        3s))
        << join(commands(modem, beforeRestart));
    ASSERT_NO_FATAL_FAILURE(closeAndExpectExitZero());
}

// "Other device…" with a name that is not a whole path: the dialog stays,
// says why, and nothing is opened or remembered; the port in use stays.
TEST_F(PortChoice, ARelativeNameIsRefusedAndNothingIsRemembered) {
    PtyPlug pty(scratch.file("usb-serial-port0"));
    FakeModem modem(scratch.path());
    const Environment environment = modem.environment(pty.linkPath(), false);
    remember(pty.linkPath());
    launch({}, environment, server);
    ASSERT_NO_FATAL_FAILURE(waitForWindow());
    ASSERT_TRUE(XServer::waitUntil([&] { return opened(modem) && modem.outputs() == 0; }, 3s))
        << program->standardError() << join(commands(modem));
    const std::string rememberedBefore = rememberedFile();
    const std::size_t before = modem.log().size();

    const int probeX = kWindowLeft + 60, probeY = kWindowTop + 396 + 12;
    const std::uint32_t bare = server->pixel(probeX, probeY);
    click(kStatusLine);
    ASSERT_TRUE(XServer::waitUntil([&] { return server->pixel(probeX, probeY) != bare; }, 5s))
        << "no menu";
    // From the bottom: "Timeline…", "Reset change counters", "Start change
    // log…", "Check wiring…", "Sequence…", "Close port", "Remote port…",
    // "Other device…".
    for (int i = 0; i < 8; ++i) server->pressKey("Up");
    server->pressKey("Return");
    const Window dialog = server->waitForWindow("Other device", 5s);
    ASSERT_NE(dialog, 0u) << "no dialog";
    server->focus(dialog);
    std::this_thread::sleep_for(100ms);  // the focus reaches the text field
    key("ctrl+a");
    type("ttyUSB9");
    server->pressKey("Return");

    EXPECT_FALSE(
        XServer::waitUntil([&] { return server->waitForWindow("Other device", 0ms) == 0; }, 1s))
        << "the dialog took the relative name";
    EXPECT_EQ(join(commands(modem, before)), "") << "the port was touched";
    EXPECT_EQ(rememberedFile(), rememberedBefore);
    EXPECT_EQ(program->standardError().find("ttyUSB9"), std::string::npos)
        << program->standardError();
    // The typing did reach the dialog: a whole path is taken at once.
    key("ctrl+a");
    type(pty.linkPath());
    server->pressKey("Return");
    EXPECT_TRUE(
        XServer::waitUntil([&] { return server->waitForWindow("Other device", 0ms) == 0; }, 3s))
        << "the whole path was not taken";
    ASSERT_NO_FATAL_FAILURE(closeAndExpectExitZero());
}

// A start from the desktop menu on a machine without /dev/ttyS0: no
// argument, no PORT_COM1, nothing remembered. The window opens, says why on
// its status line, and "DTR an" lights nothing.
TEST_F(PortChoice, AMenuLaunchWithoutCom1SaysSoAndLightsNothing) {
    launch({}, {}, server);
    ASSERT_NO_FATAL_FAILURE(waitForWindow());
    // Refused, or looked for until it appears: either way the user reads why.
    EXPECT_TRUE(XServer::waitUntil(
        [&] {
            const std::string said = program->standardError();
            return said.find("COM1: cannot open /dev/ttyS0: no such device\n") !=
                       std::string::npos ||
                   said.find("COM1: no such device /dev/ttyS0 — waiting for it to appear\n") !=
                       std::string::npos;
        },
        3s))
        << program->standardError();
    const int textPixels = statusLinePixels(*server);
    click(kDtrOn);
    EXPECT_FALSE(XServer::waitUntil([&] { return dtrLit(); }, 500ms))
        << "DTR shown on with no device";
    std::printf("status line: %d pixels of text\n", textPixels);
    ASSERT_NO_FATAL_FAILURE(closeAndExpectExitZero());
}

// The command line answered before any window or port: without a display
// for what must work without one, with a display for the refusals, so that
// a window opened by mistake would show.
struct CommandCase {
    const char* what;
    std::vector<std::string> arguments;
    bool display;
    int exitCode;
    const char* standardOutput;  // the whole of it, or nullptr: see check
    const char* standardError;
    bool (*check)(const std::string& output);
};

bool helpLooksRight(const std::string& output) {
    for (const char* part : {"Usage: ", "[DEVICE]", "-p, --port <device>", "-l, --list",
                             "-h, --help", "-v, --version", "PORT_COM1"})
        if (output.find(part) == std::string::npos) return false;
    return true;
}

// One line per port ("/dev/..."), its stable name indented below, or the
// one line that says there is none.
bool listLooksRight(const std::string& output) {
    if (output == "No serial port found. \"loopback\" names the simulated plug.\n") return true;
    std::istringstream lines(output);
    int ports = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("/dev/", 0) == 0)
            ++ports;
        else if (line.rfind("    /dev/serial/by-id/", 0) != 0)
            return false;
    }
    return ports > 0;
}

#define NO_DISPLAY                                                                       \
    "no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); --list, " \
    "--check-wiring, --run, --help and --version work without one"

const CommandCase kCommands[] = {
    {"--help", {"--help"}, false, 0, nullptr, "", helpLooksRight},
    {"-h", {"-h"}, false, 0, nullptr, "", helpLooksRight},
    {"--version", {"--version"}, false, 0, "linetester " LINETESTER_VERSION "\n", "", nullptr},
    {"Qt's options pass",
     {"-platform", "offscreen", "-style", "fusion", "-v"},
     false,
     0,
     "linetester " LINETESTER_VERSION "\n",
     "",
     nullptr},
    {"--list", {"--list"}, false, 0, nullptr, "", listLooksRight},
    {"an unknown option",
     {"--bogus"},
     true,
     2,
     "",
     "linetester: Unknown option 'bogus'. Try --help.\n",
     nullptr},
    {"two devices",
     {"/dev/ttyUSB0", "/dev/ttyUSB1"},
     true,
     2,
     "",
     "linetester: one device at a time, not \"/dev/ttyUSB0\" and \"/dev/ttyUSB1\".\n",
     nullptr},
    {"a device and --port",
     {"--port", "/dev/ttyUSB0", "loopback"},
     true,
     2,
     "",
     "linetester: one device at a time, not \"/dev/ttyUSB0\" and \"loopback\".\n",
     nullptr},
    // Without a display the window cannot show: one line, exit 2, and no
    // port opened, for COM1's own device, a device named and the plug.
    {"no display, COM1's device", {}, false, 2, "", "linetester: " NO_DISPLAY "\n", nullptr},
    {"no display, a device named",
     {"/dev/ttyUSB0"},
     false,
     2,
     "",
     "linetester: " NO_DISPLAY "\n",
     nullptr},
    {"no display, the loopback plug",
     {"loopback"},
     false,
     2,
     "",
     "linetester: " NO_DISPLAY "\n",
     nullptr},
    // The check answers at once: it does not claim to wait for the device.
    {"--check-wiring on a device that is not there",
     {"--check-wiring", "/dev/ttyNOPE"},
     false,
     2,
     "",
     "linetester: COM1: no such device /dev/ttyNOPE\n",
     nullptr},
};

TEST_F(PortChoice, TheCommandLineIsAnsweredBeforeAnyWindowOrPort) {
    for (const CommandCase& row : kCommands) {
        SCOPED_TRACE(row.what);
        TempDir place;
        PtyPlug pty(place.file("usb-serial-port0"));
        FakeModem modem(place.path());
        // Were the program to open its port, it would be this pty.
        Environment environment = modem.environment(pty.linkPath(), false);
        environment.emplace_back("PORT_COM1", pty.linkPath());
        launch(row.arguments, environment, row.display ? server : nullptr);

        std::string output;
        while (auto line = program->readLine(5s)) output += *line + "\n";
        const auto status = program->waitForExit(5s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(testsupport::exitedWithCode(*status, row.exitCode))
            << testsupport::describeWaitStatus(*status) << "\n"
            << program->standardError();
        if (row.standardOutput) {
            EXPECT_EQ(output, row.standardOutput);
        }
        if (row.check) {
            EXPECT_TRUE(row.check(output)) << output;
        }
        EXPECT_EQ(program->standardError(), row.standardError);
        EXPECT_EQ(join(commands(modem)), "") << "the port was touched";
        EXPECT_EQ(server->waitForWindow(kWindowCaption, 0ms), 0u) << "a window showed";
    }
}

// Ended by a signal with every output on: the window closes the normal way,
// the outputs go off in the usual order and the exit status is 0.
TEST_F(PortChoice, TermIntAndHupSwitchTheOutputsOffAndExitZero) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        TempDir place;
        PtyPlug pty(place.file("usb-serial-port0"));
        FakeModem modem(place.path());
        Environment environment = modem.environment(pty.linkPath(), false);
        environment.emplace_back("PORT_COM1", pty.linkPath());
        launch({}, environment, server);
        ASSERT_NO_FATAL_FAILURE(waitForWindow());
        for (const Point& button : {kDtrOn, kRtsOn, kTxdOn}) click(button);
        ASSERT_TRUE(XServer::waitUntil(
            [&] { return modem.describeOutputs() == "DTR on, RTS on, TXD on"; }, 3s))
            << join(commands(modem));
        const std::size_t before = modem.log().size();

        ASSERT_EQ(::kill(program->pid(), number), 0);
        const auto status = program->waitForExit(5s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(testsupport::exitedWithCode(*status, 0))
            << testsupport::describeWaitStatus(*status) << "\n"
            << program->standardError();
        EXPECT_TRUE(inOrder(commands(modem, before), kOffSequence))
            << join(commands(modem, before));
        EXPECT_EQ(modem.describeOutputs(), "DTR off, RTS off, TXD off");
        program.reset();
    }
}

// The X server goes away under the program: Qt ends the process, and the
// outputs still go off first.
TEST_F(PortChoice, LosingTheXServerStillSwitchesTheOutputsOff) {
    auto ownServer = std::make_unique<XServer>();
    PtyPlug pty(scratch.file("usb-serial-port0"));
    FakeModem modem(scratch.path());
    Environment environment = modem.environment(pty.linkPath(), false);
    environment.emplace_back("PORT_COM1", pty.linkPath());
    launch({}, environment, ownServer.get());
    ASSERT_NO_FATAL_FAILURE(waitForWindow(*ownServer));
    for (const Point& button : {kDtrOn, kRtsOn, kTxdOn}) click(button, *ownServer);
    ASSERT_TRUE(
        XServer::waitUntil([&] { return modem.describeOutputs() == "DTR on, RTS on, TXD on"; }, 3s))
        << join(commands(modem));
    const std::size_t before = modem.log().size();

    ownServer.reset();  // Xvfb is killed
    const auto status = program->waitForExit(5s);
    ASSERT_TRUE(status) << "still running without its X server";
    std::printf("without its X server the program ended: %s\n",
                testsupport::describeWaitStatus(*status).c_str());
    EXPECT_TRUE(WIFEXITED(*status)) << testsupport::describeWaitStatus(*status);
    EXPECT_TRUE(inOrder(commands(modem, before), kOffSequence)) << join(commands(modem, before));
    EXPECT_EQ(modem.describeOutputs(), "DTR off, RTS off, TXD off");
    window = 0;
}

}  // namespace
