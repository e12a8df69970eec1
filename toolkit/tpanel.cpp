#include "tpanel.h"

#include <QPainter>

TPanel::TPanel(QWidget* owner, const TBounds& bounds) : QFrame(owner) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(bounds.rect());
}

void TPanel::SetColor(TColor color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void TPanel::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), resolveColor(color_, palette()));
    }
    QFrame::paintEvent(event);
}
