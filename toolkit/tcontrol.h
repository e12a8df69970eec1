#pragma once

#include <QObject>
#include <QRect>

// The sender every event handler receives.
using TObject = QObject;

// A control's place and size in its form's client area, in pixels.
struct TBounds {
    int Left;
    int Top;
    int Width;
    int Height;

    QRect rect() const { return {Left, Top, Width, Height}; }
};
