#pragma once

// A private X server for tests that must see the program as a user does.
//
// Usage (link the `xharness` target):
//   testsupport::XServer x;                        // Xvfb on a free display, 1024x768x24
//   testsupport::XServer hidpi({"-dpi", "192"});   // extra Xvfb arguments
//   ChildOptions program{.program = LINETESTER_PROGRAM,
//                        .environment = {{"DISPLAY", x.displayName()}, ...}};
//   Window window = x.waitForWindow("Programm:  Wendrak", 5s);  // 0 if none
//   x.click(226 + 87, 156 + 41);                   // screen pixels
//   x.waitUntil([&] { return x.pixel(226 + 155, 156 + 41) == 0x00ff00; }, 2s);
//   x.focus(window); x.pressKey("Tab");            // there is no window manager
//   x.closeWindow(window);                         // WM_DELETE_WINDOW, as a window manager sends
//   it x.grab(x0, y0, w, h)                           // pixels as 0xRRGGBB, row by row
// Xvfb picks its display number itself (-displayfd); the destructor stops it.
// Nothing here reads the test's DISPLAY.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

class XServer {
public:
    explicit XServer(std::vector<std::string> extraArguments = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& displayName() const { return displayName_; }
    Display* display() const { return display_; }

    // The mapped top-level window with this title, 0 when none shows in time;
    // found inside a window manager's frame too.
    Window waitForWindow(const std::string& title, std::chrono::milliseconds timeout);
    // The frame a window manager draws around the window (_NET_FRAME_EXTENTS:
    // left, right, top, bottom), nothing while there is none.
    std::optional<std::array<long, 4>> frameExtents(Window window);
    // Where the window's client area is on the screen.
    void windowPosition(Window window, int* x, int* y, int* width, int* height);

    std::uint32_t pixel(int x, int y);
    Screenshot grab(int x, int y, int width, int height);

    // Mouse button 1 pressed and released at a screen point.
    void click(int x, int y);
    // A key by its keysym name ("Tab", "space"), pressed and released.
    void pressKey(const char* keysymName);
    // Gives the window the keyboard focus, as a window manager would.
    void focus(Window window);
    // Asks the window to close the way a window manager's close button does.
    void closeWindow(Window window);

    // Polls condition until it holds or the timeout passes.
    static bool waitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout);

private:
    pid_t server_ = -1;
    std::string displayName_;
    Display* display_ = nullptr;
};

}  // namespace testsupport
