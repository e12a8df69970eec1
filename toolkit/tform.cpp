#include "tform.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QPainter>
#include <QTimer>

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
    // The frame is only known after the window manager has taken the window.
    QTimer::singleShot(0, this, &TForm::fitFrameToBounds);
}

void TForm::fitFrameToBounds() {
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.isEmpty() || isMaximized() || isMinimized()) return;
    resize(outer_.Width - frame.width(), outer_.Height - frame.height());
}

void TForm::closeEvent(QCloseEvent* event) {
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    switch (action) {
        case caNone:
            event->ignore();
            return;
        case caMinimize:
            event->ignore();
            showMinimized();
            return;
        case caFree:
            setAttribute(Qt::WA_DeleteOnClose);
            break;
        case caHide:
            break;
    }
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
