#include "tlabel.h"

#include <QEvent>
#include <QMouseEvent>

TLabel::TLabel(QWidget* owner, const TBounds& bounds) : QLabel(owner) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::NoFocus);
    setIndent(3);
    setCursor(Qt::PointingHandCursor);
    // The text takes the palette's window text colour, drawn over the form's
    // own background: readable in a light and in a dark theme alike.
    setAutoFillBackground(false);
    setGeometry(bounds.rect());
}

void TLabel::SetCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    setAccessibleName(caption);
    setToolTip(caption);
    elide();
}

void TLabel::elide() {
    const int room = contentsRect().width() - 2 * margin() - 2 * indent();
    setText(fontMetrics().elidedText(caption_, Qt::ElideRight, std::max(room, 0)));
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick) {
        OnClick(this);
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void TLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void TLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}
