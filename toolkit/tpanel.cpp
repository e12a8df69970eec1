#include "tpanel.h"

#include <QPainter>

TPanel::TPanel(QWidget* owner, const TBounds& bounds) : QFrame(owner) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    // No focus, and clicks pass on to the form, but the mouse must find the
    // panel so that its tool tip shows.
    setFocusPolicy(Qt::NoFocus);
    setGeometry(bounds.rect());
}

void TPanel::SetColor(TColor color) {
    if (color == color_) return;
    color_ = color;
    colorChanged();
    update();
}

void TPanel::paintOverColor(QPainter&) const {}

void TPanel::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), resolveColor(color_, palette()));
        paintOverColor(painter);
    }
    QFrame::paintEvent(event);
}
