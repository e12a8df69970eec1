/*
 * Maps a TColor to a fixed or palette colour.
 */
#include "tcolor.h"

#include <QPalette>

QColor resolveColor(TColor color, const QPalette& palette) {
    switch (color) {
        case clLime:
            return QColor(0, 255, 0);
        case clBtnFace:
            break;
    }
    // A value without a case also ends here.
    return palette.color(QPalette::Button);
}
