#pragma once

// Whether the window has somewhere to be shown. Asked before any Qt
// application object exists: without a display Qt's X11 and Wayland
// platforms abort the process.

// True when DISPLAY or WAYLAND_DISPLAY is set, or when a platform other than
// the windowing systems' is asked for (QT_QPA_PLATFORM, -platform), such as
// "offscreen", which needs no display.
bool windowHasDisplay(int argc, char** argv);
