#pragma once

#include <QPushButton>
#include <functional>

#include "tcontrol.h"

// A push button placed at fixed bounds. OnClick fires for a mouse click and for
// the keyboard (Space while focused) alike, since both end in QPushButton::clicked.
class TButton : public QPushButton {
    Q_OBJECT

public:
    TButton(QWidget* owner, const TBounds& bounds, const QString& caption);

    std::function<void(TObject* sender)> OnClick;
};
