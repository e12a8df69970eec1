// The timeline of the real build/linetester in a private X server, on the
// simulated loopback plug (RTS → CTS, DTR → DSR and DCD, TXD → RI): opened
// from the port menu as a window of its own, a DTR pulse of a known width
// driven with F7, the timeline paused with Space, and its screenshot read
// back: seven traces, the pulse on DTR, DCD and DSR alone, as wide as it
// was and as far from the right edge as the pause came after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pty_plug.h"
#include "window_caption.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::Screenshot;
using testsupport::TempDir;
using testsupport::XServer;
using Clock = std::chrono::steady_clock;

// As timeline_view.h paints them: the traces' area, a trace, and the span
// the view starts with.
constexpr std::uint32_t kArea = 0xecf0f6, kTrace = 0x006e28;
constexpr double kFirstSpanS = 5.0;
constexpr int kStatusLineX = 150, kStatusLineY = 340;  // client coordinates
const char* const kNames[] = {"DTR", "RTS", "TXD", "CTS", "DCD", "DSR", "RI"};

struct Band {
    int top = 0, bottom = 0;  // the trace area's rows, inclusive
};

bool inTraceArea(std::uint32_t colour) { return colour == kArea || colour == kTrace; }

// The trace areas, top to bottom, along one column: runs of the area's
// colour (the traces themselves run along their top and bottom rows).
std::vector<Band> bandsAt(const Screenshot& shot, int x) {
    std::vector<Band> bands;
    int top = -1;  // where the run that goes on began, -1 outside any
    for (int y = 0; y <= shot.height; ++y) {
        const bool inside = y < shot.height && inTraceArea(shot.at(x, y));
        if (inside && top < 0) top = y;
        if (!inside && top >= 0) {
            if (y - top >= 8) bands.push_back({top, y - 1});
            top = -1;
        }
    }
    return bands;
}

// The columns where a row holds the trace's colour, as runs [first, last].
std::vector<std::pair<int, int>> traceRuns(const Screenshot& shot, int y, int left, int right) {
    std::vector<std::pair<int, int>> runs;
    for (int x = left; x <= right; ++x) {
        const bool on = shot.at(x, y) == kTrace || shot.at(x, y + 1) == kTrace;
        if (on && (runs.empty() || runs.back().second != x - 1))
            runs.push_back({x, x});
        else if (on)
            runs.back().second = x;
    }
    return runs;
}

class TimelineOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        program = std::make_unique<ChildProcess>(ChildOptions{
            LINETESTER_PROGRAM,
            {},
            {{"DISPLAY", server.displayName()},
             {"QT_QPA_PLATFORM", "xcb"},
             {"PORT_COM1", "loopback"},
             {"XDG_RUNTIME_DIR", runtime.path()},
             {"XDG_CONFIG_HOME", runtime.file("config")},
             {"LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"}},
            {"WAYLAND_DISPLAY"}});
        main = server.waitForWindow(linetester::kWindowCaption, 10s);
        ASSERT_NE(main, 0u) << "no window; stderr:\n" << program->standardError();
        int width = 0, height = 0;
        server.windowPosition(main, &mainX, &mainY, &width, &height);
    }

    void TearDown() override {
        if (program && !program->waitForExit(0ms)) {
            server.closeWindow(main);
            program->waitForExit(5s);
        }
    }

    // "Timeline…" is the menu's last entry: Up from none lands on it.
    Window openTimeline() {
        std::this_thread::sleep_for(300ms);  // the start sequence settles
        server.click(mainX + kStatusLineX, mainY + kStatusLineY);
        std::this_thread::sleep_for(300ms);
        server.pressKey("Up");
        server.pressKey("Return");
        return server.waitForWindow("Timeline", 5s);
    }

    XServer server;
    TempDir runtime;
    std::unique_ptr<ChildProcess> program;
    Window main = 0;
    int mainX = 0, mainY = 0;
};

TEST_F(TimelineOnScreen, ADtrPulseShowsOnDtrDcdAndDsrAsWideAsItWasWhereItWas) {
    const Window timeline = openTimeline();
    ASSERT_NE(timeline, 0u) << "no timeline; stderr:\n" << program->standardError();
    std::this_thread::sleep_for(500ms);

    // The pulse: F7 switches DTR on and off in the main window.
    server.focus(main);
    server.pressKey("F7");
    const auto rise = Clock::now();
    std::this_thread::sleep_for(600ms);
    server.pressKey("F7");
    const auto fall = Clock::now();
    server.focus(timeline);
    // Qt takes a window as active a little after the X server's focus.
    std::this_thread::sleep_for(700ms);
    server.pressKey("space");
    const auto paused = Clock::now();
    std::this_thread::sleep_for(300ms);  // the last frame before the pause is drawn

    int x = 0, y = 0, width = 0, height = 0;
    server.windowPosition(timeline, &x, &y, &width, &height);
    const Screenshot shot = server.grab(x, y, width, height);
    const std::vector<Band> bands = bandsAt(shot, width - 20);
    ASSERT_EQ(bands.size(), 7u) << "trace areas found along x " << width - 20;

    // The area's left and right edge, along the middle of RTS's band.
    const int middle = (bands[1].top + bands[1].bottom) / 2;
    int left = width - 20, right = width - 20;
    while (left > 0 && shot.at(left - 1, middle) == kArea) --left;
    while (right + 1 < width && shot.at(right + 1, middle) == kArea) ++right;
    const double pixelsPerS = (right - left + 1) / kFirstSpanS;
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    const double wantedWidth = seconds(fall - rise) * pixelsPerS;
    const double wantedFall = right - seconds(paused - fall) * pixelsPerS;

    for (std::size_t line = 0; line < bands.size(); ++line) {
        SCOPED_TRACE(kNames[line]);
        const Band& band = bands[line];
        const bool pulsed = line == 0 || line == 4 || line == 5;  // DTR, DCD, DSR
        const auto high = traceRuns(shot, band.top - 1, left, right);
        const auto low = traceRuns(shot, band.bottom - 1, left, right);
        ASSERT_FALSE(low.empty()) << "no trace";
        if (!pulsed) {
            EXPECT_TRUE(high.empty()) << "high at x " << high.front().first;
            continue;
        }
        ASSERT_EQ(high.size(), 1u) << "not one pulse";
        const auto [first, last] = high.front();
        // The keys' moments here and the stamps in the program differ by
        // the X server's and the program's latency, some milliseconds.
        EXPECT_NEAR(last - first, wantedWidth, 0.06 * pixelsPerS)
            << "pulse " << first << " to " << last;
        EXPECT_NEAR(last, wantedFall, 0.1 * pixelsPerS) << "pulse " << first << " to " << last;
    }
}

}  // namespace
