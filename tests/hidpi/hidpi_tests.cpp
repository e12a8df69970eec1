// The window at 2x scale must be the 1x window with every control at twice
// its place and size and no caption cut off. Qt 6.4 on X11 takes its scale
// from QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS or the font DPI a desktop
// hands it (QT_FONT_DPI); the X server's own -dpi setting does not change it.
// Each way is started in Xvfb and measured from the screen's pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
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
using testsupport::XServer;

using Environment = std::vector<std::pair<std::string, std::string>>;

using linetester::kWindowCaption;
constexpr std::uint32_t kLime = 0x00ff00;

struct Box {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    Box scaled(int factor) const {
        return {left * factor, top * factor, width * factor, height * factor};
    }
    Box grown(int by) const { return {left - by, top - by, width + 2 * by, height + 2 * by}; }
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width << "x" << box.height << "+" << box.left << "+" << box.top;
}

// At 1x, in the window's client area.
constexpr Box kWindow{226, 156, 319, 396};
struct Control {
    const char* caption;
    Box bounds;
};
const Control kButtons[] = {
    {"DTR an", {57, 29, 61, 24}},   {"DTR aus", {189, 29, 60, 24}}, {"RTS an", {57, 68, 61, 24}},
    {"RTS aus", {189, 68, 60, 24}}, {"TXD an", {57, 107, 61, 24}},  {"TXD aus", {189, 107, 60, 24}},
    {"CTS", {57, 179, 61, 24}},     {"DCD", {57, 218, 61, 24}},     {"DSR", {57, 257, 61, 24}},
    {"RI", {57, 296, 61, 24}},
};
// The status line under the rows, and the text it shows there.
const Control kStatusLine{"status line", {4, 326, 311, 42}};
// Its text: the line less the drop-down arrow at its right end.
const Control kStatusTextArea{"status line's text", {4, 326, 311 - 16, 42}};
// DTR on lights its own square and, through the loopback plug, DCD and DSR.
const Control kLitByDtr[] = {
    {"DTR", {143, 29, 24, 24}}, {"DCD", {143, 217, 24, 24}}, {"DSR", {143, 256, 24, 24}}};

// The smallest box around the pixels in area for which wanted holds.
template <class Wanted>
std::optional<Box> boundingBox(const Screenshot& shot, const Box& area, Wanted wanted) {
    int left = area.right(), top = area.bottom(), right = area.left, bottom = area.top;
    for (int y = std::max(area.top, 0); y < std::min(area.bottom(), shot.height); ++y)
        for (int x = std::max(area.left, 0); x < std::min(area.right(), shot.width); ++x)
            if (wanted(shot.at(x, y))) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
            }
    if (right <= left) return std::nullopt;
    return Box{left, top, right - left, bottom - top};
}

int luminance(std::uint32_t rgb) {
    return (299 * int(rgb >> 16 & 0xff) + 587 * int(rgb >> 8 & 0xff) + 114 * int(rgb & 0xff)) /
           1000;
}

void save(const Screenshot& shot, const std::string& file) {
    QImage image(shot.width, shot.height, QImage::Format_RGB32);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) image.setPixel(x, y, 0xff000000u | shot.at(x, y));
    image.save(QString::fromStdString(std::string(SCREENSHOT_FOLDER) + "/" + file));
}

struct Measured {
    std::vector<Box> buttons;   // what the buttons draw, frame included
    std::vector<Box> captions;  // the dark pixels of each caption
    Box statusText;             // the dark pixels of the status line's text
};

struct Scale {
    const char* name;
    Environment environment;
    int factor;
    // The X screen, big enough for the 2x window unless a test says not.
    const char* screen = "1400x1200x24";
    // Where the window lands when the layout's place would put part of it
    // off that screen; otherwise at the layout's place, scaled.
    std::optional<Box> movedTo = std::nullopt;
    // Under a window manager (openbox) that frames the window.
    bool framed = false;
};

class OnScreen {
public:
    // Starts the program at this scale in a screen big enough for the 2x
    // window, and waits for it to show and paint.
    explicit OnScreen(const Scale& scale) : server_({"-screen", "0", scale.screen}) {
        if (scale.framed) startWindowManager();
        Environment environment = scale.environment;
        environment.emplace_back("DISPLAY", server_.displayName());
        environment.emplace_back("QT_QPA_PLATFORM", "xcb");
        environment.emplace_back("PORT_COM1", "loopback");
        // Only read by a sanitized build.
        environment.emplace_back("LSAN_OPTIONS",
                                 "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0");
        program_ = std::make_unique<ChildProcess>(ChildOptions{
            LINETESTER_PROGRAM,
            {},
            environment,
            {"WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
             "QT_ENABLE_HIGHDPI_SCALING", "QT_USE_PHYSICAL_DPI", "QT_STYLE_OVERRIDE"}});
        window_ = server_.waitForWindow(kWindowCaption, 10s);
        if (window_ == 0) return;
        server_.windowPosition(window_, &area_.left, &area_.top, &area_.width, &area_.height);
        // Painted once the background shows where the top-left corner is.
        XServer::waitUntil([&] { return server_.pixel(area_.left + 4, area_.top + 4) != 0; }, 5s);
    }

    ~OnScreen() {
        if (window_ != 0 && !program_->waitForExit(0ms)) {
            server_.closeWindow(window_);
            program_->waitForExit(5s);
        }
    }

    // Closes the window as a user does; how the program ended ("exit 0").
    std::string close() {
        server_.closeWindow(window_);
        const auto status = program_->waitForExit(5s);
        return status ? testsupport::describeWaitStatus(*status) : "still running after 5 s";
    }

    bool shown() const { return window_ != 0; }
    // The whole window as the window manager frames it, once it has stopped
    // moving; nothing while it has no frame. area() is then the client area
    // inside it.
    std::optional<Box> settledFrame() {
        std::optional<Box> last;
        for (int sample = 0; sample < 30; ++sample) {
            std::this_thread::sleep_for(100ms);
            const auto sides = server_.frameExtents(window_);
            if (!sides) continue;
            Box client;
            server_.windowPosition(window_, &client.left, &client.top, &client.width,
                                   &client.height);
            const auto [left, right, top, bottom] = *sides;
            const Box frame{client.left - int(left), client.top - int(top),
                            client.width + int(left + right), client.height + int(top + bottom)};
            area_ = client;
            if (last == frame) return frame;
            last = frame;
        }
        return std::nullopt;
    }
    // The icon the window hands the window manager (_NET_WM_ICON), as xprop
    // prints it: empty when there is none.
    std::string icon() const {
        ChildProcess xprop(ChildOptions{"xprop",
                                        {"-id", std::to_string(window_), "_NET_WM_ICON"},
                                        {{"DISPLAY", server_.displayName()}},
                                        {}});
        std::string said;
        while (auto line = xprop.readLine(5s)) said += *line + "\n";
        xprop.waitForExit(5s);
        return said.find("Icon (") != std::string::npos ? said : std::string();
    }
    // The window's class (WM_CLASS's second string), by which a task bar
    // finds its menu entry.
    std::string windowClass() const {
        ChildProcess xprop(ChildOptions{"xprop",
                                        {"-id", std::to_string(window_), "WM_CLASS"},
                                        {{"DISPLAY", server_.displayName()}},
                                        {}});
        // WM_CLASS(STRING) = "instance", "class"
        std::string said = xprop.readLine(5s).value_or("");
        xprop.waitForExit(5s);
        const auto open = said.rfind("\", \"");
        if (open == std::string::npos || said.back() != '"') return said;
        return said.substr(open + 4, said.size() - open - 5);
    }
    std::string standardError() const { return program_->standardError(); }
    const Box& area() const { return area_; }
    Screenshot grab() { return server_.grab(area_.left, area_.top, area_.width, area_.height); }

    void click(const Box& bounds) {
        server_.click(area_.left + bounds.left + bounds.width / 2,
                      area_.top + bounds.top + bounds.height / 2);
    }

    bool waitUntil(const std::function<bool(const Screenshot&)>& condition) {
        return XServer::waitUntil([&] { return condition(grab()); }, 3s);
    }

private:
    // openbox with a home of its own, ready once it names itself on the root
    // window (_NET_SUPPORTING_WM_CHECK).
    void startWindowManager() {
        windowManager_ =
            std::make_unique<ChildProcess>(ChildOptions{"openbox",
                                                        {},
                                                        {{"DISPLAY", server_.displayName()},
                                                         {"HOME", home_.path()},
                                                         {"XDG_CONFIG_HOME", home_.file("config")},
                                                         {"XDG_CACHE_HOME", home_.file("cache")}},
                                                        {}});
        Display* display = server_.display();
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        XServer::waitUntil(
            [&] {
                int count = 0;
                Atom* names = XListProperties(display, DefaultRootWindow(display), &count);
                const bool found = names && std::find(names, names + count, check) != names + count;
                if (names) XFree(names);
                return found;
            },
            5s);
    }

    XServer server_;
    testsupport::TempDir home_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::unique_ptr<ChildProcess> program_;
    Window window_ = 0;
    Box area_;
};

// Everything measured in one run of the program: where the window is, what
// each button draws, where each caption's ink lies, which squares light.
struct Showing {
    Box window;
    std::string icon;
    std::string windowClass;
    Measured measured;
    std::vector<std::optional<Box>> lit;
    std::string failure;
};

Showing showAt(const Scale& scale, const std::string& screenshot) {
    Showing run;
    OnScreen screen(scale);
    if (!screen.shown()) {
        run.failure = "no window; stderr:\n" + screen.standardError();
        return run;
    }
    run.window = screen.area();
    run.icon = screen.icon();
    run.windowClass = screen.windowClass();
    const int f = scale.factor;
    const Screenshot shot = screen.grab();
    if (!screenshot.empty()) save(shot, screenshot);
    const std::uint32_t face = shot.at(4 * f, 4 * f);
    for (const Control& button : kButtons) {
        // Rows stand 15 pixels apart and the squares 25 beside: 6 around a
        // button reach nothing else.
        const Box drawn = boundingBox(shot, button.bounds.scaled(f).grown(6 * f), [&](auto pixel) {
                              return pixel != face;
                          }).value_or(Box{});
        const Box caption = boundingBox(shot, button.bounds.scaled(f), [](auto pixel) {
                                return luminance(pixel) < 96;
                            }).value_or(Box{});
        run.measured.buttons.push_back(drawn);
        run.measured.captions.push_back(caption);
    }
    // Inside the status line's frame: its text alone.
    run.measured.statusText =
        boundingBox(shot, kStatusTextArea.bounds.scaled(f).grown(-2 * f), [](auto pixel) {
            return luminance(pixel) < 96;
        }).value_or(Box{});
    screen.click(kButtons[0].bounds.scaled(f));
    const auto allLit = [&](const Screenshot& now) {
        return std::all_of(std::begin(kLitByDtr), std::end(kLitByDtr), [&](const Control& square) {
            const Box& at = square.bounds;
            return now.at((at.left + at.width / 2) * f, (at.top + at.height / 2) * f) == kLime;
        });
    };
    if (!screen.waitUntil(allLit)) {
        run.failure = "DTR an lit no squares";
        return run;
    }
    const Screenshot litShot = screen.grab();
    for (const Control& square : kLitByDtr)
        run.lit.push_back(boundingBox(litShot, square.bounds.scaled(f).grown(2 * f),
                                      [](auto pixel) { return pixel == kLime; }));
    // At any scale, and under the sanitizers, the program ends cleanly.
    if (const std::string ended = screen.close(); ended != "exit 0")
        run.failure = "closing the window: " + ended + "; stderr:\n" + screen.standardError();
    return run;
}

// A caption cut off by its button runs into the frame; a whole one keeps two
// pixels (at 1x) of the face free around it (scale: 1 or 2).
void expectClearOfTheFrame(const Box& caption, const Box& button, int scale = 0) {
    const int margin = scale ? 2 * scale : 2 * button.height / 24;
    const Box inner = button.grown(-margin);
    EXPECT_GT(caption.width, 0) << "no caption in " << button;
    EXPECT_GE(caption.left, inner.left) << caption << " in " << button;
    EXPECT_LE(caption.right(), inner.right()) << caption << " in " << button;
    EXPECT_GE(caption.top, inner.top) << caption << " in " << button;
    EXPECT_LE(caption.bottom(), inner.bottom()) << caption << " in " << button;
}

const Showing& oneX() {
    static const Showing run = showAt({"1x", {}, 1}, "linetester-1x.png");
    return run;
}

TEST(HiDpi, AtOneXEveryControlIsWhereTheLayoutPutsIt) {
    const Showing& run = oneX();
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.window, kWindow);
    for (std::size_t i = 0; i < std::size(kButtons); ++i) {
        SCOPED_TRACE(kButtons[i].caption);
        // The style may keep a pixel of the bounds free around the frame.
        const Box& drawn = run.measured.buttons[i];
        const Box& bounds = kButtons[i].bounds;
        EXPECT_LE(std::abs(drawn.left - bounds.left), 1) << drawn;
        EXPECT_LE(std::abs(drawn.top - bounds.top), 1) << drawn;
        EXPECT_LE(std::abs(drawn.right() - bounds.right()), 1) << drawn;
        EXPECT_LE(std::abs(drawn.bottom() - bounds.bottom()), 1) << drawn;
        expectClearOfTheFrame(run.measured.captions[i], bounds);
    }
    {
        SCOPED_TRACE("status line");
        // A line of text ("COM1 loopback · 9600 8N1" or longer), clear of
        // the line's frame.
        EXPECT_GT(run.measured.statusText.width, 100) << run.measured.statusText;
        expectClearOfTheFrame(run.measured.statusText, kStatusLine.bounds, 1);
    }
    for (std::size_t i = 0; i < std::size(kLitByDtr); ++i) {
        SCOPED_TRACE(kLitByDtr[i].caption);
        // Green fills the square inside its one-pixel bevel.
        const Box inside{kLitByDtr[i].bounds.left + 1, kLitByDtr[i].bounds.top + 1,
                         kLitByDtr[i].bounds.width - 2, kLitByDtr[i].bounds.height - 2};
        EXPECT_EQ(run.lit[i], inside);
    }
}

TEST(HiDpi, TheWindowCarriesTheProgramsIcon) {
    const Showing& run = oneX();
    ASSERT_EQ(run.failure, "");
    // The menu entry's icon, drawn at the sizes the window manager may ask.
    EXPECT_NE(run.icon, "") << "no _NET_WM_ICON";
}

// The menu entry's StartupWMClass, as the task bar reads it.
std::string startupWMClass() {
    std::ifstream entry(LINETESTER_DESKTOP_FILE);
    const std::string key = "StartupWMClass=";
    for (std::string line; std::getline(entry, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return "(none in " LINETESTER_DESKTOP_FILE ")";
}

TEST(HiDpi, TheWindowsClassIsTheOneItsMenuEntryNames) {
    const Showing& run = oneX();
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.windowClass, startupWMClass());
}

class TwiceTheSize : public ::testing::TestWithParam<Scale> {};

TEST_P(TwiceTheSize, EveryControlAtTwiceItsPlaceAndSizeAndNoCaptionCut) {
    const Showing& small = oneX();
    ASSERT_EQ(small.failure, "");
    const Scale& scale = GetParam();
    const Showing run =
        showAt(scale, std::string(scale.name) == "QtScaleFactor" ? "linetester-2x.png" : "");
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.window, scale.movedTo.value_or(kWindow.scaled(2)));
    for (std::size_t i = 0; i < std::size(kButtons); ++i) {
        SCOPED_TRACE(kButtons[i].caption);
        const Box& drawn = run.measured.buttons[i];
        const Box expected = small.measured.buttons[i].scaled(2);
        EXPECT_LE(std::abs(drawn.left - expected.left), 2) << drawn << " vs 1x " << expected;
        EXPECT_LE(std::abs(drawn.top - expected.top), 2) << drawn << " vs 1x " << expected;
        EXPECT_LE(std::abs(drawn.right() - expected.right()), 2) << drawn << " vs 1x " << expected;
        EXPECT_LE(std::abs(drawn.bottom() - expected.bottom()), 2)
            << drawn << " vs 1x " << expected;

        // The whole caption: as wide and as tall as twice the 1x one, within
        // what hinting moves, and clear of the button's frame on every side.
        const Box& caption = run.measured.captions[i];
        const Box& smallCaption = small.measured.captions[i];
        EXPECT_GE(caption.width, 2 * smallCaption.width - 4) << caption << " 1x " << smallCaption;
        EXPECT_LE(caption.width, 2 * smallCaption.width + 4) << caption << " 1x " << smallCaption;
        EXPECT_GE(caption.height, 2 * smallCaption.height - 4) << caption << " 1x " << smallCaption;
        expectClearOfTheFrame(caption, kButtons[i].bounds.scaled(2));
    }
    {
        SCOPED_TRACE("status line");
        const Box& text = run.measured.statusText;
        const Box& smallText = small.measured.statusText;
        EXPECT_GE(text.width, 2 * smallText.width - 6) << text << " 1x " << smallText;
        EXPECT_LE(text.width, 2 * smallText.width + 6) << text << " 1x " << smallText;
        EXPECT_GE(text.height, 2 * smallText.height - 4) << text << " 1x " << smallText;
        expectClearOfTheFrame(text, kStatusLine.bounds.scaled(2), 2);
    }
    for (std::size_t i = 0; i < std::size(kLitByDtr); ++i) {
        SCOPED_TRACE(kLitByDtr[i].caption);
        // The bevel is twice as thick too.
        const Box inside{kLitByDtr[i].bounds.left * 2 + 2, kLitByDtr[i].bounds.top * 2 + 2,
                         kLitByDtr[i].bounds.width * 2 - 4, kLitByDtr[i].bounds.height * 2 - 4};
        EXPECT_EQ(run.lit[i], inside);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WaysToScale, TwiceTheSize,
    ::testing::Values(Scale{"QtScaleFactor", {{"QT_SCALE_FACTOR", "2"}}, 2},
                      Scale{"ScreenScaleFactors", {{"QT_SCREEN_SCALE_FACTORS", "2"}}, 2},
                      Scale{"FontDpi192", {{"QT_FONT_DPI", "192"}}, 2},
                      // At 226,156 the 2x window (638x792) would end 304
                      // pixels below a 1280x800 screen: it moves up until its
                      // bottom is the screen's, and no further.
                      Scale{"QtScaleFactorOn1280x800",
                            {{"QT_SCALE_FACTOR", "2"}},
                            2,
                            "1280x800x24",
                            Box{2 * 226, 800 - 2 * 396, 2 * 319, 2 * 396}}),
    [](const auto& info) { return std::string(info.param.name); });

// Under a window manager the title bar, with its close button, is always on
// the screen: the frame, not the client area, is placed inside the screen,
// and the window is made smaller down to its minimum size where the screen
// is too small; still too tall, it keeps its title bar at the top.
struct FramedCase {
    Scale scale;
    int screenWidth, screenHeight;
    // The frame where the layout's bounds (the frame's) put it, when they fit.
    std::optional<Box> frame;
    // Whether the window fits on the screen at its minimum size, frame and all.
    bool fits = true;
};

void PrintTo(const FramedCase& row, std::ostream* out) { *out << row.scale.name; }

class UnderAWindowManager : public ::testing::TestWithParam<FramedCase> {};

TEST_P(UnderAWindowManager, TheTitleBarAndItsCloseButtonAreOnTheScreen) {
    const FramedCase& row = GetParam();
    OnScreen screen(row.scale);
    ASSERT_TRUE(screen.shown()) << screen.standardError();
    const std::optional<Box> frame = screen.settledFrame();
    ASSERT_TRUE(frame) << "no frame from openbox";
    EXPECT_GE(frame->top, 0) << "title bar above the screen: " << *frame;
    EXPECT_GE(frame->left, 0) << *frame;
    EXPECT_LE(frame->right(), row.screenWidth) << "close button off the screen: " << *frame;
    if (row.fits) {
        EXPECT_LE(frame->bottom(), row.screenHeight) << *frame;
    }
    if (row.frame) {
        EXPECT_EQ(*frame, *row.frame);
    }
    // The window is never smaller than its minimum (buttons and the status
    // line's three lines: 253x370 at 1x).
    EXPECT_GE(screen.area().height, 370 * row.scale.factor) << screen.area();
    EXPECT_EQ(screen.close(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(
    Screens, UnderAWindowManager,
    ::testing::Values(
        // The layout's bounds are the frame's.
        FramedCase{{"OneX", {}, 1, "1400x1200x24", std::nullopt, true},
                   1400,
                   1200,
                   Box{226, 156, 319, 396}},
        // 792 pixels of client area and openbox's 25 of frame would not fit
        // an 800 pixel screen: the client area gives up the frame's height.
        FramedCase{
            {"TwoXOn1280x800", {{"QT_SCALE_FACTOR", "2"}}, 2, "1280x800x24", std::nullopt, true},
            1280,
            800,
            std::nullopt},
        // Taller than the screen even at its minimum size.
        FramedCase{
            {"TwoXOn1024x600", {{"QT_SCALE_FACTOR", "2"}}, 2, "1024x600x24", std::nullopt, true},
            1024,
            600,
            std::nullopt,
            false}),
    [](const auto& info) { return std::string(info.param.scale.name); });

}  // namespace
