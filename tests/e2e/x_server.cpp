/*
 * Starts a private Xvfb server as a child process and drives it through one Xlib connection, so
 * tests can find windows, read pixels and send input. The constructor starts the server, learns
 * its display number through a pipe and connects; the other methods then use that connection, and
 * the destructor closes it before stopping the server. Input methods return once the server has
 * processed the request, not once the program has reacted, so callers poll for the effect with
 * waitUntil. The error handler installed here is shared by the whole process.
 */
#include "x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "child_process.h"
#include "wait_until.h"

extern char** environ;

namespace testsupport {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

// Xvfb writes its display number to the descriptor -displayfd names.
std::string readDisplayNumber(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The number may arrive in pieces, so reading goes on until the newline. Each poll gets only
    // the time left, which keeps the total within kStartTimeout.
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0) return {};
        char buffer[32];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // End of file means the write end closed before a full line came. The empty result makes
        // the constructor throw.
        if (got <= 0) return {};
        text.append(buffer, std::size_t(got));
    }
    return text.substr(0, text.find('\n'));
}

// A window listed by XQueryTree may be gone by the time it is asked about
// (a program of an earlier test ending, a menu closing). Xlib's default
// handler would end the test for that; every other error still does.
XErrorHandler defaultErrorHandler = nullptr;

// Returning lets the failing Xlib call report failure through its own result, which findViewable
// checks.
int ignoreVanishedWindows(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
    return defaultErrorHandler ? defaultErrorHandler(display, error) : 0;
}

}  // namespace

XServer::XServer(std::vector<std::string> extraArguments) {
    int numberPipe[2];
    if (pipe2(numberPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The write end must survive exec, and a fixed number names it.
    constexpr int kNumberFd = 3;
    const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> arguments = {"Xvfb",      "-displayfd", std::to_string(kNumberFd),
                                          "-screen",   "0",          "1024x768x24",
                                          "-nolisten", "tcp",        "-noreset"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    try {
        server_ = spawnTiedToTest(
            "Xvfb", arguments, environment,
            {{numberPipe[1], kNumberFd}, {nullFd, STDOUT_FILENO}, {nullFd, STDERR_FILENO}});
    } catch (...) {
        for (int fd : {numberPipe[0], numberPipe[1], nullFd}) ::close(fd);
        throw;
    }
    ::close(numberPipe[1]);
    ::close(nullFd);
    // The parent's write end must be closed by now: if Xvfb exits early, the read then sees end of
    // file instead of waiting out the timeout.
    const std::string number = readDisplayNumber(numberPipe[0]);
    ::close(numberPipe[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    // Xvfb writing "7\n" gives number "7" and display name ":7".
    displayName_ = ":" + number;
    display_ = XOpenDisplay(displayName_.c_str());
    // With a second XServer the previous handler is already ours; saving it would make
    // ignoreVanishedWindows call itself without end.
    if (XErrorHandler previous = XSetErrorHandler(ignoreVanishedWindows);
        previous != ignoreVanishedWindows)
        defaultErrorHandler = previous;
    if (!display_) throw std::runtime_error("cannot connect to Xvfb on " + displayName_);
}

XServer::~XServer() {
    // Disconnect first: Xlib treats a lost server connection as fatal and would end the test
    // process.
    if (display_) XCloseDisplay(display_);
    // The guard matters because kill with -1 would signal every process it may reach. waitpid then
    // reaps the child, leaving no zombie.
    if (server_ > 0) {
        ::kill(server_, SIGTERM);
        int status = 0;
        ::waitpid(server_, &status, 0);
    }
}

namespace {

// The viewable window with this title at or below window, depth levels down:
// a window manager puts a program's window inside frames of its own.
Window findViewable(Display* display, Window window, const std::string& title, int depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name)) {
            if (title == name) found = children[i];
            XFree(name);
        }
        // Depth counts the levels still to search: 3 from the root covers its children,
        // grandchildren and great-grandchildren.
        if (!found && depth > 1) found = findViewable(display, children[i], title, depth - 1);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

Window XServer::waitForWindow(const std::string& title, std::chrono::milliseconds timeout) {
    Window found = 0;
    waitUntil(
        [&] {
            // The tree is walked afresh on every poll, since the window may be mapped or given its
            // title later.
            found = findViewable(display_, DefaultRootWindow(display_), title, 3);
            return found != 0;
        },
        timeout);
    return found;
}

std::optional<std::array<long, 4>> XServer::frameExtents(Window window) {
    const Atom extents = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<std::array<long, 4>> sides;
    // A missing property still returns Success, but with type None and no items, so it ends as
    // nullopt here.
    if (type == XA_CARDINAL && format == 32 && count == 4) {
        // Xlib hands out format 32 items as longs, even where long has 64 bits.
        const auto* values = reinterpret_cast<const long*>(data);
        sides = std::array<long, 4>{values[0], values[1], values[2], values[3]};
    }
    if (data) XFree(data);
    return sides;
}

void XServer::windowPosition(Window window, int* x, int* y, int* width, int* height) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    Window child = 0;
    // The attributes' own x and y are relative to the parent, which may be a frame, so the
    // window's origin is translated to root coordinates instead.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, x, y, &child);
    *width = attributes.width;
    *height = attributes.height;
}

std::uint32_t XServer::pixel(int x, int y) { return grab(x, y, 1, 1).at(0, 0); }

Screenshot XServer::grab(int x, int y, int width, int height) {
    // Reading the root window captures what is visible, including anything covering the program.
    // The rectangle must lie within the screen; otherwise the server answers BadMatch, which
    // ignoreVanishedWindows passes on to the default handler.
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, unsigned(width),
                              unsigned(height), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("XGetImage failed");
    Screenshot shot{width, height, {}};
    shot.pixels.reserve(std::size_t(width) * height);
    // A 24-bit TrueColor screen: red, green and blue sit where 0xRRGGBB says.
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            shot.pixels.push_back(std::uint32_t(XGetPixel(image, column, row)) & 0xffffff);
    XDestroyImage(image);
    return shot;
}

void XServer::click(int x, int y) {
    // The button events carry no position of their own and act where the pointer is, so the move
    // must come first.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void XServer::pressKey(const char* keysymName) {
    // Only this one key is pressed, without Shift or other modifiers.
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysymName));
    if (code == 0) throw std::runtime_error(std::string("no key for ") + keysymName);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

void XServer::focus(Window window) {
    // The window must be viewable, or the server answers BadMatch.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

void XServer::closeWindow(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. That program
    // decides whether to close, so the window may still exist on return.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

bool XServer::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // The qualification is needed: a plain waitUntil would name this member and recurse.
    return testsupport::waitUntil(condition, timeout);
}

}  // namespace testsupport
