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
    describeState();
    update();
}

void TPanel::SetLineName(const QString& name) {
    lineName_ = name;
    describeState();
}

void TPanel::SetDetail(const QString& detail) {
    if (detail == detail_) return;
    detail_ = detail;
    describeState();
}

void TPanel::describeState() {
    // clLime is the one colour that lights a panel.
    const QString state = color_ == clLime ? QStringLiteral("on") : QStringLiteral("off");
    QString text = lineName_.isEmpty() ? state : lineName_ + QStringLiteral(": ") + state;
    if (!detail_.isEmpty()) text += QStringLiteral(", ") + detail_;
    setAccessibleName(text);
    setToolTip(text);
}

void TPanel::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), resolveColor(color_, palette()));
    }
    QFrame::paintEvent(event);
}
