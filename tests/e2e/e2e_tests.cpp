// The real build/linetester in a private X server with no window manager,
// clicked and read back through the screen's pixels the way a user sees it:
// once with the simulated loopback plug, once on a pty whose modem lines
// the preloaded test layer keeps.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_modem.h"
#include "pty_plug.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::XServer;

constexpr char kTitle[] = "Programm:  Wendrak";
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
        program = std::make_unique<ChildProcess>(
            ChildOptions{LINETESTER_PROGRAM, {}, environment, {"WAYLAND_DISPLAY"}});
        window = server->waitForWindow(kTitle, 10s);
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
        const auto shot = server->grab(kWindowLeft, kWindowTop, 319, 396);
        Lit lit;
        odd.clear();
        for (int square = DtrSquare; square <= RiSquare; ++square) {
            const Rect& bounds = kSquares[square];
            const auto colour =
                shot.at(bounds.left + bounds.width / 2, bounds.top + bounds.height / 2);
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

    static XServer* server;
    testsupport::TempDir runtimeDir;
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

TEST_F(LinetesterOnScreen, TabWalksTheButtonsAndSpaceClicksThem) {
    start({{"PORT_COM1", "loopback"}});
    server->focus(window);
    // From the first button, each Tab moves one button on; Space clicks it.
    const LoopbackStep walk[] = {
        {&kDtrOn, {DtrSquare, DcdSquare, DsrSquare}},
        {&kDtrOff, {}},
        {&kRtsOn, {RtsSquare, CtsSquare}},
        {&kRtsOff, {}},
        {&kTxdOn, {TxdSquare, RiSquare}},
        {&kTxdOff, {}},
    };
    bool first = true;
    for (const LoopbackStep& step : walk) {
        if (!first) server->pressKey("Tab");
        first = false;
        server->pressKey("space");
        EXPECT_TRUE(showsLit(step.lit))
            << "Space on " << step.button->caption << ": expected " << describe(step.lit)
            << ", shows " << describe(litNow()) << odd;
    }
    // Four name buttons take the focus next, the squares never: the fifth
    // Tab comes back round to "DTR an".
    for (int i = 0; i < 4; ++i) {
        server->pressKey("Tab");
        server->pressKey("space");
    }
    EXPECT_FALSE(XServer::waitUntil([&] { return !litNow().empty(); }, 100ms))
        << "Space on a name button lit " << describe(litNow());
    server->pressKey("Tab");
    server->pressKey("space");
    EXPECT_TRUE(showsLit({DtrSquare, DcdSquare, DsrSquare}))
        << "Tab after RI should reach DTR an; shows " << describe(litNow());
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

}  // namespace
