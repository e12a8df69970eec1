#include "tform.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>

namespace {

// The fewest pixels to move outer by so that it lies inside available, along
// one axis; when it is larger than available, its start goes to available's.
int shiftInside(int start, int length, int availableStart, int availableLength) {
    const int end = start + length;
    const int availableEnd = availableStart + availableLength;
    if (end > availableEnd) start -= end - availableEnd;
    return std::max(start, availableStart);
}

}  // namespace

TForm::TForm() { setAttribute(Qt::WA_OpaquePaintEvent); }

void TForm::SetBounds(const TBounds& outer) {
    outer_ = outer;
    // Until the window manager says how thick its frame is, the client area
    // takes the whole size; fitFrameToBounds trims it once the frame is known.
    move(outer.Left, outer.Top);
    resize(outer.Width, outer.Height);
}

void TForm::SetColor(TColor color) {
    color_ = color;
    update();
}

void TForm::SetFont(const QString& family, int height) {
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    if (height < 0)
        font.setPixelSize(-height);
    else
        font.setPointSize(height);
    setFont(font);
}

void TForm::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void TForm::paintEvent(QPaintEvent* event) {
    QPainter(this).fillRect(event->rect(), resolveColor(color_, palette()));
}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again by the window manager (restored, say): where the user put it.
    if (event->spontaneous()) return;
    keepOnScreen(QSize());
    // The frame is only known after the window manager has taken the window.
    QTimer::singleShot(0, this, &TForm::fitFrameToBounds);
}

void TForm::fitFrameToBounds() {
    const QSize frame = frameGeometry().size() - geometry().size();
    if (isMaximized() || isMinimized()) return;
    if (!frame.isEmpty()) resize(outer_.Width - frame.width(), outer_.Height - frame.height());
    keepOnScreen(frame);
}

// The layout's place when it fits; otherwise as near it as fits. frame is
// what the window manager adds around the client area (empty until known):
// the bounds are the frame's, and so is what move() places.
void TForm::keepOnScreen(const QSize& frame) {
    const QPoint layoutPlace(outer_.Left, outer_.Top);
    QScreen* screen = QGuiApplication::screenAt(layoutPlace);
    if (!screen) screen = this->screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QSize outer = size() + (frame.isValid() ? frame : QSize(0, 0));
    const QPoint place(
        shiftInside(outer_.Left, outer.width(), available.left(), available.width()),
        shiftInside(outer_.Top, outer.height(), available.top(), available.height()));
    if (place != pos()) move(place);
}

void TForm::closeEvent(QCloseEvent* event) {
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    event->accept();
}

void TForm::contextMenuEvent(QContextMenuEvent* event) {
    if (!OnContextPopup) {
        event->ignore();
        return;
    }
    OnContextPopup(this, event->globalPos());
    event->accept();
}
