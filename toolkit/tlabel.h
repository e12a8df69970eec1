#pragma once

#include <QLabel>
#include <functional>

#include "tcontrol.h"

// A line of text at fixed bounds, in a sunken frame so that it reads as a
// field the user can click. Text that does not fit is cut with an ellipsis;
// the whole text is its tool tip and its name to a screen reader, so nothing
// is lost to the cut. It takes no focus: the keyboard reaches what it offers
// through the form's shortcuts.
class TLabel : public QLabel {
    Q_OBJECT

public:
    TLabel(QWidget* owner, const TBounds& bounds);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);

    // Fires for a click of the left mouse button.
    std::function<void(TObject* sender)> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString caption_;
};
