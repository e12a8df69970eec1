/*
 * Passes Qt's clicks on to OnClick, or drops them while no handler is set.
 */
#include "tbutton.h"

TButton::TButton(QWidget* owner, const TBounds& bounds, const QString& caption)
    : QPushButton(caption, owner) {
    setGeometry(bounds.rect());
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick) OnClick(this);
    });
}
