#include "display_check.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// The platforms that show windows on a display server; any other (offscreen,
// minimal, vnc, eglfs, linuxfb) brings its own way of showing them.
bool needsDisplayServer(std::string_view platform) {
    // "xcb:option=value" and "wayland;xcb" name their first choice first.
    platform = platform.substr(0, platform.find_first_of(":;"));
    return platform.empty() || platform == "xcb" || platform.starts_with("wayland");
}

// The -platform NAME that Qt would take from the command line, if any.
const char* platformArgument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    return nullptr;
}

}  // namespace

bool windowHasDisplay(int argc, char** argv) {
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return true;
    if (const char* platform = platformArgument(argc, argv)) return !needsDisplayServer(platform);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform && !needsDisplayServer(platform);
}
