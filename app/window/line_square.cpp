#include "line_square.h"

#include <QPainter>
#include <QPen>

LineSquare::LineSquare(QWidget* owner, const TBounds& bounds) : TPanel(owner, bounds) {}

void LineSquare::SetLineName(const QString& name) {
    lineName_ = name;
    describeState();
}

void LineSquare::SetDetail(const QString& detail) {
    if (detail == detail_) return;
    detail_ = detail;
    describeState();
}

void LineSquare::SetMark(Mark mark, const QString& sentence) {
    if (mark == mark_ && sentence == markSentence_) return;
    mark_ = mark;
    markSentence_ = sentence;
    describeState();
    update();
}

void LineSquare::describeState() {
    // clLime is the one colour that lights a square.
    const QString state = Color() == clLime ? tr("on") : tr("off");
    QString text = lineName_.isEmpty() ? state : lineName_ + QStringLiteral(": ") + state;
    if (mark_ != Mark::None && !markSentence_.isEmpty()) text = markSentence_;
    if (!detail_.isEmpty()) text += QStringLiteral(", ") + detail_;
    setAccessibleName(text);
    setToolTip(text);
}

void LineSquare::paintOverColor(QPainter& painter) const {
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
