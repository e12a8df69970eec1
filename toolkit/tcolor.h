#pragma once

#include <QColor>

class QPalette;

// The two colours the window uses. clBtnFace is a system colour: it follows the
// desktop's palette, so it is resolved when painting rather than fixed here.
enum class TColor {
    clBtnFace,
    clLime,
};
using enum TColor;

QColor resolveColor(TColor color, const QPalette& palette);
