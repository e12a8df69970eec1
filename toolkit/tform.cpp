#include "tform.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>

namespace {

// The fewest pixels to move outer by so that it lies inside available, along
// one axis; when it is larger than available, its start goes to available's.
int shiftInside(int start, int length, int availableStart, int availableLength) {
    const int end = start + length;
    const int availableEnd = availableStart + availableLength;
    if (end > availableEnd) start -= end - availableEnd;
    return std::max(start, availableStart);
}

// How often, and how far apart, the window asks for its frame after showing.
constexpr int kFrameChecks = 50;
constexpr auto kFrameCheckInterval = std::chrono::milliseconds(20);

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
    keepOnScreen(QMargins());
    // The frame is only known after the window manager has taken the window,
    // which may be a while after the show; without one it never is.
    frameChecksLeft_ = kFrameChecks;
    QTimer::singleShot(0, this, &TForm::fitFrameToBounds);
}

void TForm::fitFrameToBounds() {
    if (isMaximized() || isMinimized() || !windowHandle()) return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull()) {
        if (frameChecksLeft_-- > 0)
            QTimer::singleShot(kFrameCheckInterval, this, &TForm::fitFrameToBounds);
        return;
    }
    frameChecksLeft_ = 0;
    keepOnScreen(frame);
}

// The layout's place and size when they fit; otherwise as near them as fits.
// frame is what the window manager adds around the client area (null until
// known): the bounds are the frame's. Once the frame is known the client
// area is placed itself, so no window manager can put the title bar above
// the screen; a window taller than the screen even at its minimum size
// keeps its title bar at the screen's top, and its close button on it.
void TForm::keepOnScreen(const QMargins& frame) {
    const QPoint layoutPlace(outer_.Left, outer_.Top);
    QScreen* screen = QGuiApplication::screenAt(layoutPlace);
    if (!screen) screen = this->screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    if (frame.isNull()) {
        const QPoint place(shiftInside(outer_.Left, width(), available.left(), available.width()),
                           shiftInside(outer_.Top, height(), available.top(), available.height()));
        if (place != pos()) move(place);
        return;
    }
    const QSize client = QSize(outer_.Width, outer_.Height)
                             .shrunkBy(frame)
                             .boundedTo(available.size().shrunkBy(frame))
                             .expandedTo(minimumSize());
    const QSize outer = client.grownBy(frame);
    const QPoint place(
        shiftInside(outer_.Left, outer.width(), available.left(), available.width()),
        shiftInside(outer_.Top, outer.height(), available.top(), available.height()));
    setGeometry(QRect(place + QPoint(frame.left(), frame.top()), client));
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
