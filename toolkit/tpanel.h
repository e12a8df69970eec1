#pragma once

#include <QFrame>

#include "tcolor.h"
#include "tcontrol.h"

// A coloured square with a raised one-pixel bevel. It shows no text and takes
// no focus or input; its colour is all that changes.
class TPanel : public QFrame {
    Q_OBJECT

public:
    TPanel(QWidget* owner, const TBounds& bounds);

    TColor Color() const { return color_; }
    // Giving the panel the colour it already has does nothing, so a steady
    // line costs no repaint however often it is shown.
    void SetColor(TColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TColor color_ = clBtnFace;
};
