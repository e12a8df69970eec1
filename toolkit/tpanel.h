#pragma once

#include <QFrame>

class QPainter;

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
    // After the colour has changed, for a panel that says what it shows.
    virtual void colorChanged() {}
    // Drawn over the colour, inside the bevel.
    virtual void paintOverColor(QPainter& painter) const;

    void paintEvent(QPaintEvent* event) override;

private:
    TColor color_ = clBtnFace;
};
