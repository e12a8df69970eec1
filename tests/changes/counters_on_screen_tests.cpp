// The real program in Xvfb on a pty given modem lines and edge counts by the
// modem-line layer: the change counter of DCD, seen by its pixels, lights up
// for a pulse no read saw, goes out again, and a click resets it.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "child_process.h"
#include "fake_modem.h"
#include "pty_plug.h"
#include "scratch_lock_dir.h"
#include "wait_until.h"
#include "window_caption.h"
#include "x_server.h"

namespace {

// The programs these tests start inherit it: no lock of theirs lands in the
// machine's /run/lock.
testsupport::ScratchLockDir* const lockDir = testsupport::registerScratchLockDir();

using namespace std::chrono_literals;
using testsupport::XServer;

constexpr int kWindowLeft = 226;
constexpr int kWindowTop = 156;
// The counter of DCD: right of its square, in the column of the "aus" buttons.
constexpr int kCounterLeft = kWindowLeft + 189;
constexpr int kCounterTop = kWindowTop + 217;
constexpr int kCounterWidth = 60;
constexpr int kCounterHeight = 24;

struct Counter {
    int background = 0;  // pixels of the window's own grey
    int other = 0;       // the rest: digits, or a highlight
};

TEST(CountersOnScreen, AMissedPulseLightsTheCounterAndAClickResetsIt) {
    XServer server;
    testsupport::TempDir directory;
    testsupport::PtyPlug pty(directory.file("link"));
    testsupport::FakeModem modem(directory.path(), testsupport::EdgeCounts::Kept);
    auto environment = modem.environment(pty.linkPath(), false);
    environment.emplace_back("DISPLAY", server.displayName());
    environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    environment.emplace_back("XDG_RUNTIME_DIR", directory.path());
    environment.emplace_back("XDG_CONFIG_HOME", directory.file("config"));
    // Only read by a sanitized build: Qt's and the X libraries' own leaks.
    environment.emplace_back("LSAN_OPTIONS",
                             "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0");
    testsupport::ChildProcess program(
        {LINETESTER_PROGRAM, {pty.linkPath()}, environment, {"WAYLAND_DISPLAY"}});
    const Window window = server.waitForWindow(linetester::kWindowCaption, 10s);
    ASSERT_NE(window, 0u) << program.standardError();

    std::uint32_t face = 0;
    const auto look = [&] {
        face = server.pixel(kWindowLeft + 10, kWindowTop + 10);
        const auto shot = server.grab(kCounterLeft, kCounterTop, kCounterWidth, kCounterHeight);
        Counter counter;
        for (const std::uint32_t pixel : shot.pixels)
            ++(pixel == face ? counter.background : counter.other);
        return counter;
    };
    const int area = kCounterWidth * kCounterHeight;
    // "0" drawn: a few pixels of text on the grey.
    ASSERT_TRUE(XServer::waitUntil(
        [&] {
            const Counter c = look();
            return c.other > 0 && c.other < area / 4;
        },
        5s))
        << "no count shown: " << look().other << " pixels";
    const int zero = look().other;

    // A pulse on DCD that no read can see: the driver's count moves by two.
    modem.pulse(TIOCM_CAR);
    const auto pulsed = std::chrono::steady_clock::now();
    EXPECT_TRUE(XServer::waitUntil([&] { return look().other > area / 2; }, 2s))
        << "the counter did not light up: " << look().other << " of " << area;
    // It goes out again by itself, showing "2".
    EXPECT_TRUE(XServer::waitUntil(
        [&] {
            const Counter c = look();
            return c.other > 0 && c.other < area / 4;
        },
        3s));
    std::printf("lit for about %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - pulsed)
                                           .count()));
    const int two = look().other;
    EXPECT_NE(two, zero) << "\"2\" looks like \"0\"";

    // A click resets it: "0" again.
    server.click(kCounterLeft + kCounterWidth / 2, kCounterTop + kCounterHeight / 2);
    EXPECT_TRUE(XServer::waitUntil([&] { return look().other == zero; }, 2s))
        << look().other << " pixels, \"0\" had " << zero;

    server.closeWindow(window);
    const auto status = program.waitForExit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(testsupport::exitedWithCode(*status, 0))
        << testsupport::describeWaitStatus(*status);
}

}  // namespace
