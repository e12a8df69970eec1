// Writes a PNG of the line tester's window with DTR and RTS switched on over
// the simulated loopback plug, as a user sees it: the picture in the README.
// Usage: window_screenshot <output.png>   (scripts/screenshot.sh runs it)
#include <QImage>
#include <chrono>
#include <cstdio>

#include "child_process.h"
#include "pty_plug.h"
#include "window_caption.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;

constexpr int kLeft = 226, kTop = 156, kWidth = 319, kHeight = 396;
constexpr std::uint32_t kLime = 0x00ff00;

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    testsupport::XServer server;
    testsupport::TempDir runtimeDir;
    testsupport::ChildProcess program({LINETESTER_PROGRAM,
                                       {},
                                       {{"DISPLAY", server.displayName()},
                                        {"QT_QPA_PLATFORM", "xcb"},
                                        {"XDG_RUNTIME_DIR", runtimeDir.path()},
                                        {"PORT_COM1", "loopback"}},
                                       {"LD_PRELOAD"}});
    const Window window = server.waitForWindow(linetester::kWindowCaption, 10s);
    if (!window) {
        std::fprintf(stderr, "no window:\n%s", program.standardError().c_str());
        return 1;
    }
    // "DTR an" and "RTS an"; then DTR, RTS, CTS, DCD and DSR show green.
    server.click(kLeft + 57 + 30, kTop + 29 + 12);
    server.click(kLeft + 57 + 30, kTop + 68 + 12);
    const bool lit = server.waitUntil(
        [&] {
            return server.pixel(kLeft + 155, kTop + 41) == kLime &&
                   server.pixel(kLeft + 155, kTop + 80) == kLime &&
                   server.pixel(kLeft + 155, kTop + 191) == kLime &&
                   server.pixel(kLeft + 155, kTop + 229) == kLime &&
                   server.pixel(kLeft + 155, kTop + 268) == kLime;
        },
        5s);
    if (!lit) {
        std::fprintf(stderr, "the squares did not light\n");
        return 1;
    }
    const auto shot = server.grab(kLeft, kTop, kWidth, kHeight);
    QImage image(shot.width, shot.height, QImage::Format_RGB32);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) image.setPixel(x, y, 0xff000000 | shot.at(x, y));
    server.closeWindow(window);
    program.waitForExit(5s);
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
