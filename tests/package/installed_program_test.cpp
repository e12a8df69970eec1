// An installed linetester, wherever the install put it (LINETESTER_INSTALLED
// names it), started in a private X server with the loopback plug: its window
// shows, a click lights the squares, closing it ends the program with 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "window_caption.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::XServer;

using linetester::kWindowCaption;
constexpr std::uint32_t kLime = 0x00ff00;

struct Point {
    int x, y;
};
// Centres in the window's client area.
constexpr Point kDtrOn{87, 41};
constexpr Point kDtrOff{219, 41};
// DTR's own square, and DCD and DSR that the loopback plug wires to DTR.
constexpr Point kLitByDtr[] = {{155, 41}, {155, 229}, {155, 268}};

TEST(InstalledProgram, ShowsItsWindowLightsTheSquaresAndEndsWithZero) {
    const char* program = std::getenv("LINETESTER_INSTALLED");
    ASSERT_NE(program, nullptr) << "LINETESTER_INSTALLED names the program to start";

    XServer server;
    // Nothing of the build tree may help the installed program find its
    // library.
    ChildProcess linetester(ChildOptions{
        program,
        {},
        {{"DISPLAY", server.displayName()}, {"QT_QPA_PLATFORM", "xcb"}, {"PORT_COM1", "loopback"}},
        {"LD_LIBRARY_PATH", "WAYLAND_DISPLAY"}});
    const Window window = server.waitForWindow(kWindowCaption, 10s);
    ASSERT_NE(window, 0u) << "no window; stderr:\n" << linetester.standardError();
    int left = 0, top = 0, width = 0, height = 0;
    server.windowPosition(window, &left, &top, &width, &height);

    const auto squaresLit = [&](bool lit) {
        return XServer::waitUntil(
            [&] {
                return std::all_of(std::begin(kLitByDtr), std::end(kLitByDtr), [&](Point square) {
                    return (server.pixel(left + square.x, top + square.y) == kLime) == lit;
                });
            },
            5s);
    };
    EXPECT_TRUE(squaresLit(false)) << "a square is green before any click";
    server.click(left + kDtrOn.x, top + kDtrOn.y);
    EXPECT_TRUE(squaresLit(true)) << "DTR an lit DTR, DCD and DSR";
    server.click(left + kDtrOff.x, top + kDtrOff.y);
    EXPECT_TRUE(squaresLit(false)) << "DTR aus left a square green";

    server.closeWindow(window);
    const auto status = linetester.waitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running after its window was closed";
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0))
        << testsupport::describeWaitStatus(*status) << "; stderr:\n"
        << linetester.standardError();
}

}  // namespace
