#pragma once

#include <QWidget>
#include <functional>

#include "tcolor.h"
#include "tcontrol.h"

// What becomes of a form once its close handler has run: this program's
// forms only ever close (for the main form this ends the program).
enum class TCloseAction {
    caHide,
};
using enum TCloseAction;

// A top-level window whose controls sit at fixed places: there is no layout
// manager, so resizing the window moves nothing.
class TForm : public QWidget {
    Q_OBJECT

public:
    TForm();

    // Bounds of the whole window, frame included, on the screen. Where they
    // would not lie wholly inside the screen's available area (a small
    // screen, a large scale), the window is moved just enough that they do,
    // and made smaller down to its minimum size; what is still too tall
    // keeps its title bar at the top of the screen.
    void SetBounds(const TBounds& outer);
    void SetColor(TColor color);
    // A negative height is in pixels, as the layout gives it.
    void SetFont(const QString& family, int height);

    // Runs OnCreate; TApplication::CreateForm calls it once the form is built.
    void DoCreate();

    std::function<void(TObject* sender)> OnCreate;
    // The handler receives the proposed action and may change it.
    std::function<void(TObject* sender, TCloseAction& action)> OnClose;
    // A right click anywhere in the form, or the keyboard's menu key: where
    // is the point in screen coordinates at which a menu should open.
    std::function<void(TObject* sender, const QPoint& where)> OnContextPopup;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void fitFrameToBounds();
    void keepOnScreen(const QMargins& frame);

    TBounds outer_{};
    int frameChecksLeft_ = 0;
    TColor color_ = clBtnFace;
};
