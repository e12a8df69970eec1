// The real build/linetester in a private X server with no window manager,
// clicked and read back through the screen's pixels the way a user sees it:
// once with the simulated loopback plug, once on a pty whose modem lines
// the preloaded test layer keeps.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fake_modem.h"
#include "pty_plug.h"
#include "scratch_lock_dir.h"
#include "ser2net_rig.h"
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
using testsupport::XServer;

using linetester::kWindowCaption;
constexpr int kWindowLeft = 226;
constexpr int kWindowTop = 156;
constexpr std::uint32_t kLime = 0x00ff00;

struct Rect {
    int left, top, width, height;
    int centreX() const { return kWindowLeft + left + width / 2; }
    int centreY() const { return kWindowTop + top + height / 2; }
};

// Where the window puts its controls (client coordinates).
enum Square { DtrSquare, RtsSquare, TxdSquare, CtsSquare, DcdSquare, DsrSquare, RiSquare };
constexpr Rect kSquares[] = {
    {143, 29, 24, 24},  {143, 68, 24, 24},  {143, 107, 24, 24}, {143, 179, 24, 24},
    {143, 217, 24, 24}, {143, 256, 24, 24}, {143, 296, 24, 24},
};
constexpr const char* kSquareNames[] = {"DTR", "RTS", "TXD", "CTS", "DCD", "DSR", "RI"};

struct ButtonCase {
    const char* caption;
    Rect bounds;
};
constexpr ButtonCase kDtrOn{"DTR an", {57, 29, 61, 24}};
constexpr ButtonCase kDtrOff{"DTR aus", {189, 29, 60, 24}};
constexpr ButtonCase kRtsOn{"RTS an", {57, 68, 61, 24}};
constexpr ButtonCase kRtsOff{"RTS aus", {189, 68, 60, 24}};
constexpr ButtonCase kTxdOn{"TXD an", {57, 107, 61, 24}};
constexpr ButtonCase kTxdOff{"TXD aus", {189, 107, 60, 24}};
constexpr ButtonCase kLabels[] = {{"CTS", {57, 179, 61, 24}},
                                  {"DCD", {57, 218, 61, 24}},
                                  {"DSR", {57, 257, 61, 24}},
                                  {"RI", {57, 296, 61, 24}}};

using Lit = std::vector<Square>;

// Which squares are green: "DTR DCD DSR" or "none".
std::string describe(const Lit& lit) {
    std::string text;
    for (Square square : lit) text += std::string(text.empty() ? "" : " ") + kSquareNames[square];
    return text.empty() ? "none" : text;
}

std::string hex(std::uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", colour);
    return text;
}

class LinetesterOnScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new XServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // Starts the program and waits for its window to show and settle.
    void start(std::vector<std::pair<std::string, std::string>> environment) {
        environment.emplace_back("DISPLAY", server->displayName());
        environment.emplace_back("QT_QPA_PLATFORM", "xcb");
        // As a desktop session has one; without it Qt warns on stderr.
        environment.emplace_back("XDG_RUNTIME_DIR", runtimeDir.path());
        // Only read by a sanitized build.
        environment.emplace_back("LSAN_OPTIONS",
                                 "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0");
        program = std::make_unique<ChildProcess>(
            ChildOptions{LINETESTER_PROGRAM, {}, environment, {"WAYLAND_DISPLAY"}});
        window = server->waitForWindow(kWindowCaption, 10s);
        ASSERT_NE(window, 0u) << "no window; stderr:\n" << program->standardError();
        int x = 0, y = 0, width = 0, height = 0;
        server->windowPosition(window, &x, &y, &width, &height);
        ASSERT_EQ(x, kWindowLeft);
        ASSERT_EQ(y, kWindowTop);
        ASSERT_EQ(width, 319);
        ASSERT_EQ(height, 396);
        // Once painted, the squares and the background around them all show
        // the button face: every line starts inactive.
        ASSERT_TRUE(XServer::waitUntil(
            [&] {
                buttonFace = server->pixel(kWindowLeft + 10, kWindowTop + 10);
                return buttonFace != 0 && buttonFace != kLime && litNow().empty() && odd.empty();
            },
            5s))
            << "at start: " << describe(litNow()) << odd;
    }

    void TearDown() override {
        if (program && !program->waitForExit(0ms)) {
            server->closeWindow(window);
            program->waitForExit(5s);
        }
    }

    // The green squares; a square neither green nor button face is noted in odd.
    Lit litNow() {
        // One grab of the column of squares.
        const int left = kSquares[DtrSquare].centreX(), top = kSquares[DtrSquare].centreY();
        const auto shot = server->grab(left, top, 1, kSquares[RiSquare].centreY() - top + 1);
        Lit lit;
        odd.clear();
        for (int square = DtrSquare; square <= RiSquare; ++square) {
            const auto colour = shot.at(0, kSquares[square].centreY() - top);
            if (colour == kLime)
                lit.push_back(Square(square));
            else if (colour != buttonFace)
                odd += std::string("; ") + kSquareNames[square] + " shows " + hex(colour);
        }
        return lit;
    }

    // Waits until exactly these squares are green and the rest button face.
    bool showsLit(Lit expected) {
        std::sort(expected.begin(), expected.end());
        return XServer::waitUntil([&] { return litNow() == expected && odd.empty(); }, 3s);
    }

    void click(const ButtonCase& button) {
        server->click(button.bounds.centreX(), button.bounds.centreY());
    }

    // The program on a pty behind a by-id style link, its modem lines kept
    // by the preloaded layer.
    // driver: the kernel driver the layer names for the pty, as sysfs would
    // for a real port ("cdc_acm"); empty: none, as for a pty.
    void startOnPty(bool loopbackWiring, const std::string& driver = {}) {
        pty = std::make_unique<PtyPlug>(directory.file("usb-serial-port0"));
        modem = std::make_unique<FakeModem>(directory.path());
        auto environment = modem->environment(pty->linkPath(), loopbackWiring);
        environment.emplace_back("PORT_COM1", pty->linkPath());
        if (!driver.empty()) environment.emplace_back("FAKEMODEM_DRIVER", driver);
        start(environment);
    }

    // The pixels inside a square's bevel: how many are lime, and how many
    // are neither lime nor button face (a mark drawn over the colour).
    struct SquareInside {
        int lime = 0, marked = 0;
    };
    SquareInside inside(Square square) {
        const Rect& bounds = kSquares[square];
        const auto shot = server->grab(kWindowLeft + bounds.left + 3, kWindowTop + bounds.top + 3,
                                       bounds.width - 6, bounds.height - 6);
        SquareInside seen;
        for (const std::uint32_t colour : shot.pixels) {
            seen.lime += colour == kLime;
            seen.marked += colour != kLime && colour != buttonFace;
        }
        return seen;
    }

    // What the program did to the device since the last look, reads left
    // out: "open", "TIOCMBIS DTR", "TIOCCBRK", ...
    std::vector<std::string> commandsSinceLastLook() {
        const auto calls = modem->log();
        std::vector<std::string> commands;
        for (std::size_t i = seenCalls; i < calls.size(); ++i) {
            const auto& call = calls[i];
            if (call.call == "TIOCMGET") continue;
            std::string text = call.call == "open" || call.call == "close"
                                   ? call.call
                                   : call.call + (call.argument.empty() ? "" : " " + call.argument);
            // The library may open a device more than once to take it.
            if (text == "open" && !commands.empty() && commands.back() == "open") continue;
            commands.push_back(text);
        }
        seenCalls = calls.size();
        return commands;
    }

    // Waits for a line on the program's stderr.
    bool saysOnStderr(const std::string& line, std::chrono::milliseconds timeout) {
        return XServer::waitUntil(
            [&] { return program->standardError().find(line + "\n") != std::string::npos; },
            timeout);
    }

    static XServer* server;
    testsupport::TempDir runtimeDir;
    testsupport::TempDir directory;
    std::unique_ptr<PtyPlug> pty;
    std::unique_ptr<FakeModem> modem;
    std::size_t seenCalls = 0;
    std::unique_ptr<ChildProcess> program;
    Window window = 0;
    std::uint32_t buttonFace = 0;
    std::string odd;
};

XServer* LinetesterOnScreen::server = nullptr;

// The loopback plug: RTS->CTS, DTR->DSR and DCD, TXD->RI.
struct LoopbackStep {
    const ButtonCase* button;
    Lit lit;
};
const LoopbackStep kLoopbackSteps[] = {
    {&kDtrOn, {DtrSquare, DcdSquare, DsrSquare}},
    {&kDtrOff, {}},
    {&kRtsOn, {RtsSquare, CtsSquare}},
    {&kRtsOff, {}},
    {&kTxdOn, {TxdSquare, RiSquare}},
    {&kTxdOff, {}},
    {&kRtsOn, {RtsSquare, CtsSquare}},
    {&kDtrOn, {DtrSquare, RtsSquare, CtsSquare, DcdSquare, DsrSquare}},
    {&kTxdOn, {DtrSquare, RtsSquare, TxdSquare, CtsSquare, DcdSquare, DsrSquare, RiSquare}},
    {&kDtrOff, {RtsSquare, TxdSquare, CtsSquare, RiSquare}},
};

TEST_F(LinetesterOnScreen, EachButtonLightsItsSquaresThroughTheLoopbackPlug) {
    start({{"PORT_COM1", "loopback"}});
    for (const LoopbackStep& step : kLoopbackSteps) {
        click(*step.button);
        EXPECT_TRUE(showsLit(step.lit))
            << "after " << step.button->caption << ": expected " << describe(step.lit) << ", shows "
            << describe(litNow()) << odd;
    }
    // The name buttons only label their rows.
    const Lit before = litNow();
    for (const ButtonCase& label : kLabels) {
        click(label);
        EXPECT_FALSE(XServer::waitUntil([&] { return litNow() != before; }, 100ms))
            << "clicking " << label.caption << " changed the squares to " << describe(litNow());
    }
}

// On a port whose driver makes CTS up (cdc_acm), CTS is hatched and never
// green, even with the loopback wiring driving it from RTS; DCD, which the
// driver reports, is shown as ever.
TEST_F(LinetesterOnScreen, CtsOfACdcAcmPortIsHatchedAndNeverGreen) {
    startOnPty(true, "cdc_acm");
    click(kRtsOn);
    ASSERT_TRUE(XServer::waitUntil(
        [&] {
            return server->pixel(kSquares[RtsSquare].centreX(), kSquares[RtsSquare].centreY()) ==
                   kLime;
        },
        3s));
    std::this_thread::sleep_for(100ms);  // CTS has followed RTS at the layer by now
    const SquareInside cts = inside(CtsSquare), dcd = inside(DcdSquare);
    EXPECT_EQ(cts.lime, 0) << "CTS shown on";
    EXPECT_GT(cts.marked, 0) << "CTS carries no mark";
    EXPECT_EQ(dcd.lime + dcd.marked, 0) << "DCD, reported and off, is not plain";
    click(kDtrOn);
    EXPECT_TRUE(XServer::waitUntil([&] { return inside(DcdSquare).lime > 0; }, 3s))
        << "DCD never shown on";
    EXPECT_EQ(inside(CtsSquare).lime, 0);
}

TEST_F(LinetesterOnScreen, TabWalksTheButtonsAndSpaceClicksThem) {
    start({{"PORT_COM1", "loopback"}});
    server->focus(window);
    // From the first button, each Tab moves one button on; Space clicks it:
    // the six switches in the order of the first six loopback steps.
    const std::span<const LoopbackStep> walk(kLoopbackSteps, 6);
    bool first = true;
    for (const LoopbackStep& step : walk) {
        if (!first) server->pressKey("Tab");
        first = false;
        server->pressKey("space");
        EXPECT_TRUE(showsLit(step.lit))
            << "Space on " << step.button->caption << ": expected " << describe(step.lit)
            << ", shows " << describe(litNow()) << odd;
    }
    // Four name buttons take the focus next, the squares never.
    for (int i = 0; i < 4; ++i) {
        server->pressKey("Tab");
        server->pressKey("space");
    }
    EXPECT_FALSE(XServer::waitUntil([&] { return !litNow().empty(); }, 100ms))
        << "Space on a name button lit " << describe(litNow());
    // After RI the status line, a control that opens the port menu, then
    // round to "DTR an".
    server->pressKey("Tab");
    server->pressKey("Tab");
    server->pressKey("space");
    EXPECT_TRUE(showsLit({DtrSquare, DcdSquare, DsrSquare}))
        << "Tab after RI and the status line should reach DTR an; shows " << describe(litNow());
}

TEST_F(LinetesterOnScreen, ClosingTheWindowEndsTheProgramWithExitZero) {
    start({{"PORT_COM1", "loopback"}});
    click(kDtrOn);
    ASSERT_TRUE(showsLit({DtrSquare, DcdSquare, DsrSquare}));
    server->closeWindow(window);
    const auto status = program->waitForExit(5s);
    ASSERT_TRUE(status) << "still running after WM_DELETE_WINDOW";
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0))
        << testsupport::describeWaitStatus(*status) << "\n"
        << program->standardError();
    EXPECT_EQ(program->standardError(), "");
}

struct DeviceStep {
    const ButtonCase* button;
    const char* command;  // what reaches the device
    const char* outputs;  // the device's lines afterwards
    Lit lit;
};
const DeviceStep kDeviceSteps[] = {
    {&kDtrOn, "TIOCMBIS DTR", "DTR on, RTS off, TXD off", {DtrSquare}},
    {&kRtsOn, "TIOCMBIS RTS", "DTR on, RTS on, TXD off", {DtrSquare, RtsSquare}},
    {&kTxdOn, "TIOCSBRK", "DTR on, RTS on, TXD on", {DtrSquare, RtsSquare, TxdSquare}},
    {&kDtrOff, "TIOCMBIC DTR", "DTR off, RTS on, TXD on", {RtsSquare, TxdSquare}},
    {&kDtrOff, "TIOCMBIC DTR", "DTR off, RTS on, TXD on", {RtsSquare, TxdSquare}},
    {&kRtsOff, "TIOCMBIC RTS", "DTR off, RTS off, TXD on", {TxdSquare}},
    {&kTxdOff, "TIOCCBRK", "DTR off, RTS off, TXD off", {}},
};

struct InputStep {
    std::uint32_t lines;
    Lit lit;
};
const InputStep kInputSteps[] = {
    {TIOCM_CTS, {CtsSquare}},
    {TIOCM_CAR, {DcdSquare}},
    {TIOCM_DSR, {DsrSquare}},
    {TIOCM_RNG, {RiSquare}},
    {TIOCM_CTS | TIOCM_CAR | TIOCM_DSR | TIOCM_RNG, {CtsSquare, DcdSquare, DsrSquare, RiSquare}},
    {0, {}},
};

TEST_F(LinetesterOnScreen, StartButtonsInputsAndCloseReachTheDeviceInOrder) {
    startOnPty(false);
    ASSERT_TRUE(XServer::waitUntil([&] { return modem->outputs() == 0; }, 2s));
    // DTR and RTS, raised by the open, lowered together right after it; then
    // the start sequence in its order.
    EXPECT_EQ(commandsSinceLastLook(),
              (std::vector<std::string>{"open", "TIOCMBIC DTR|RTS", "TIOCMBIC RTS", "TIOCMBIC DTR",
                                        "TIOCCBRK"}))
        << modem->logText();

    for (const DeviceStep& step : kDeviceSteps) {
        SCOPED_TRACE(step.button->caption);
        click(*step.button);
        EXPECT_TRUE(showsLit(step.lit))
            << "expected " << describe(step.lit) << ", shows " << describe(litNow()) << odd;
        EXPECT_EQ(modem->describeOutputs(), step.outputs);
        // A click that changes no colour is seen only in the log.
        std::vector<std::string> commands;
        XServer::waitUntil(
            [&] {
                for (auto& command : commandsSinceLastLook()) commands.push_back(command);
                return !commands.empty();
            },
            2s);
        EXPECT_EQ(commands, std::vector<std::string>{step.command});
    }

    for (const InputStep& step : kInputSteps) {
        modem->setInputs(step.lines);
        EXPECT_TRUE(showsLit(step.lit))
            << "inputs " << step.lines << ": expected " << describe(step.lit) << ", shows "
            << describe(litNow()) << odd;
    }
    EXPECT_EQ(commandsSinceLastLook(), std::vector<std::string>{}) << "reading changed a line";

    click(kDtrOn);
    click(kTxdOn);
    ASSERT_TRUE(showsLit({DtrSquare, TxdSquare}));
    commandsSinceLastLook();
    server->closeWindow(window);
    const auto status = program->waitForExit(5s);
    ASSERT_TRUE(status) << "still running after WM_DELETE_WINDOW";
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0))
        << testsupport::describeWaitStatus(*status);
    const auto atClose = commandsSinceLastLook();
    const std::vector<std::string> switchedOff = {"TIOCMBIC RTS", "TIOCMBIC DTR", "TIOCCBRK"};
    ASSERT_GE(atClose.size(), switchedOff.size()) << modem->logText();
    EXPECT_EQ(std::vector<std::string>(atClose.begin(), atClose.begin() + 3), switchedOff);
    EXPECT_EQ(modem->describeOutputs(), "DTR off, RTS off, TXD off");
    EXPECT_EQ(program->standardError(), "");
}

// A remote port served by Debian's ser2net (tests/remote/ser2net_rig.h) on
// a pty with modem lines: the start sequence and a button reach the pty, a
// square turns green once the server acknowledged its switch, an input shows
// within ser2net's reporting second, and the outputs go off before the
// program ends.
TEST_F(LinetesterOnScreen, RemotePortThroughSer2netShowsTheLines) {
    remotetest::Ser2netRig rig;
    rig.start();
    start({{"PORT_COM1", rig.address()}, {"XDG_CONFIG_HOME", directory.file("config")}});
    // ser2net's open raised DTR and RTS; the start sequence puts them off.
    ASSERT_TRUE(XServer::waitUntil([&] { return rig.modem().outputs() == 0; }, 3s))
        << rig.modem().describeOutputs();
    click(kDtrOn);
    EXPECT_TRUE(showsLit({DtrSquare})) << describe(litNow()) << odd;
    EXPECT_EQ(rig.modem().describeOutputs(), "DTR on, RTS off, TXD off");
    click(kTxdOn);
    EXPECT_TRUE(showsLit({DtrSquare, TxdSquare})) << describe(litNow()) << odd;
    rig.modem().setInputs(TIOCM_CTS | TIOCM_RNG);
    EXPECT_TRUE(showsLit({DtrSquare, TxdSquare, CtsSquare, RiSquare})) << describe(litNow()) << odd;
    click(kTxdOff);
    EXPECT_TRUE(showsLit({DtrSquare, CtsSquare, RiSquare})) << describe(litNow()) << odd;
    server->closeWindow(window);
    const auto status = program->waitForExit(5s);
    ASSERT_TRUE(status) << "still running after WM_DELETE_WINDOW";
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0))
        << testsupport::describeWaitStatus(*status);
    // Switched off (RTS, DTR, break) before the connection closed; ser2net
    // then puts back the lines it found at its open of the pty and closes it.
    // ser2net closes the pty after the connection, on its own time.
    std::vector<std::string> calls;
    XServer::waitUntil(
        [&] {
            calls.clear();
            for (const auto& call : rig.modem().log())
                if (call.call != "TIOCMGET")
                    calls.push_back(call.call == "close" || call.argument.empty()
                                        ? call.call
                                        : call.call + " " + call.argument);
            return !calls.empty() && calls.back() == "close";
        },
        2s);
    ASSERT_GE(calls.size(), 5u) << rig.modem().logText();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()),
              (std::vector<std::string>{"TIOCMSET DTR", "TIOCMSET 0", "TIOCCBRK",
                                        "TIOCMSET DTR|RTS", "close"}))
        << rig.modem().logText();
    EXPECT_EQ(program->standardError(), "");
}

// The adapter is pulled while DTR and RTS are on and TXD off, and a new one
// comes up behind the same name: with no click in between, the program
// keeps running and the device gets DTR and RTS on and TXD off again.
TEST_F(LinetesterOnScreen, ReplugRestoresTheLinesWithoutAClick) {
    startOnPty(true);
    click(kDtrOn);
    click(kRtsOn);
    const Lit allButRing = {DtrSquare, RtsSquare, CtsSquare, DcdSquare, DsrSquare};
    ASSERT_TRUE(showsLit(allButRing)) << describe(litNow()) << odd;
    ASSERT_EQ(modem->describeOutputs(), "DTR on, RTS on, TXD off");

    pty->pull();
    ASSERT_TRUE(saysOnStderr("COM1: device lost: " + pty->linkPath() + ": input/output error", 2s))
        << program->standardError();
    // No line of a device that is gone is on: every square shows inactive
    // (the status line says why), the outputs too.
    EXPECT_TRUE(showsLit({})) << describe(litNow()) << odd;
    commandsSinceLastLook();

    pty->plug();
    ASSERT_TRUE(saysOnStderr("COM1: device back", 2s)) << program->standardError();
    EXPECT_TRUE(showsLit(allButRing)) << describe(litNow()) << odd;
    EXPECT_EQ(modem->describeOutputs(), "DTR on, RTS on, TXD off");
    // A new tty raises DTR and RTS by itself; the library must still drive
    // every line to its commanded level, in the order they were commanded:
    // the start sequence's break off, then the clicks on DTR and RTS.
    EXPECT_EQ(commandsSinceLastLook(),
              (std::vector<std::string>{"open", "TIOCCBRK", "TIOCMBIS DTR", "TIOCMBIS RTS"}))
        << modem->logText();
    EXPECT_FALSE(program->waitForExit(0ms)) << "the program ended";
    // Those two lines and nothing else: no noise from Qt about the lost port.
    EXPECT_EQ(program->standardError(), "COM1: device lost: " + pty->linkPath() +
                                            ": input/output error\nCOM1: device back\n");
}

// Milliseconds from a click on the status line to its menu on the screen,
// for clicks clicks in turn, each menu closed again with Escape. With the
// device gone no square changes at a click (none may show a line that is not
// on), but the menu still shows how quickly the window answers.
std::vector<double> clickToMenuTimes(XServer& server, int clicks) {
    std::vector<double> times;
    // Below the window, where the menu opens over the bare screen.
    const int probeX = kWindowLeft + 60, probeY = kWindowTop + 396 + 12;
    const std::uint32_t bare = server.pixel(probeX, probeY);
    for (int i = 0; i < clicks; ++i) {
        const auto clicked = std::chrono::steady_clock::now();
        server.click(kWindowLeft + 150, kWindowTop + 340);
        testsupport::waitUntil([&] { return server.pixel(probeX, probeY) != bare; }, 1s, 0ms);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked)
                .count());
        server.pressKey("Escape");
        testsupport::waitUntil([&] { return server.pixel(probeX, probeY) == bare; }, 1s);
        std::this_thread::sleep_for(20ms);
    }
    return times;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::size_t(fraction * double(values.size() - 1))];
}

// With the device gone the program is as quick to answer a click as with it
// there: looking for the device again never holds up the window.
TEST_F(LinetesterOnScreen, ClicksStayQuickWhileTheDeviceIsGone) {
    startOnPty(true);
    const auto present = clickToMenuTimes(*server, 20);
    pty->pull();
    ASSERT_TRUE(saysOnStderr("COM1: device lost: " + pty->linkPath() + ": input/output error", 2s));
    // Long enough to span a few attempts to open the device again.
    auto gone = clickToMenuTimes(*server, 80);
    // One slow click on a busy machine is noise; a click that waits on the
    // missing device does so again in the next round.
    if (percentile(gone, 1.0) >= 100.0) gone = clickToMenuTimes(*server, 80);
    std::printf(
        "click to menu, ms: device present median %.2f p90 %.2f max %.2f; "
        "device gone median %.2f p90 %.2f max %.2f\n",
        percentile(present, 0.5), percentile(present, 0.9), percentile(present, 1.0),
        percentile(gone, 0.5), percentile(gone, 0.9), percentile(gone, 1.0));
    // A few milliseconds, as with the device there (a loaded machine slows
    // both), and no click ever waits on an attempt to find the device.
    EXPECT_LT(percentile(gone, 0.5), std::max(10.0, 3 * percentile(present, 0.5)));
    EXPECT_LT(percentile(gone, 1.0), 100.0) << "a click waited on the missing device";
    EXPECT_FALSE(program->waitForExit(0ms)) << "the program ended";
}

}  // namespace
