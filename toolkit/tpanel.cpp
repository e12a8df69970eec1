#include "tpanel.h"

#include <QPainter>
#include <QPen>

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

void TPanel::SetMark(Mark mark, const QString& sentence) {
    if (mark == mark_ && sentence == markSentence_) return;
    mark_ = mark;
    markSentence_ = sentence;
    describeState();
    update();
}

void TPanel::describeState() {
    // clLime is the one colour that lights a panel.
    const QString state = color_ == clLime ? tr("on") : tr("off");
    QString text = lineName_.isEmpty() ? state : lineName_ + QStringLiteral(": ") + state;
    if (mark_ != Mark::None && !markSentence_.isEmpty()) text = markSentence_;
    if (!detail_.isEmpty()) text += QStringLiteral(", ") + detail_;
    setAccessibleName(text);
    setToolTip(text);
}

void TPanel::paintMark(QPainter& painter) const {
    if (mark_ == Mark::None) return;
    const QColor ink = palette().color(QPalette::WindowText);
    const QRect inside = contentsRect().adjusted(2, 2, -2, -2);
    if (mark_ == Mark::NotReported) {
        // A hatch: the square has nothing to show.
        painter.fillRect(inside, QBrush(ink, Qt::BDiagPattern));
        return;
    }
    // Pending: a dashed frame inside the bevel, a switch not yet on its line.
    painter.setPen(QPen(ink, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(inside.adjusted(0, 0, -1, -1));
}

void TPanel::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), resolveColor(color_, palette()));
        paintMark(painter);
    }
    QFrame::paintEvent(event);
}
