#pragma once

#include <QFrame>

class QPainter;

#include "tcolor.h"
#include "tcontrol.h"

// A coloured square with a raised one-pixel bevel. It shows no text and takes
// no focus or input; its colour is all that changes.
class TPanel : public QFrame {
    Q_OBJECT

public:
    TPanel(QWidget* owner, const TBounds& bounds);

    TColor Color() const { return color_; }
    // Giving the panel the colour it already has does nothing, so a steady
    // line costs no repaint however often it is shown.
    void SetColor(TColor color);

    // Names what the panel shows, such as "CTS". Colour alone tells nothing
    // to a screen reader or to someone who cannot tell green from grey, so
    // the panel also says it in words, "CTS: on" or "CTS: off", as its
    // accessible name and its tool tip.
    void SetLineName(const QString& name);
    // More to say after the state, such as "12 changes": the panel then
    // reads "CTS: off, 12 changes". Empty: nothing more.
    void SetDetail(const QString& detail);

    // A mark drawn over the colour for a state that is neither on nor off:
    // an output switched while the port is not open (Pending), an input the
    // adapter cannot report (NotReported). Colour alone must not tell them
    // apart from off, and the two marks differ from each other. A marked
    // panel says sentence instead of "on"/"off" (accessible name and tool
    // tip), such as "DTR will be switched on when COM1 opens".
    enum class Mark { None, Pending, NotReported };
    void SetMark(Mark mark, const QString& sentence = QString());
    Mark CurrentMark() const { return mark_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Runs only when the colour or the name changes, so a steady line costs
    // nothing here either.
    void describeState();
    void paintMark(QPainter& painter) const;

    TColor color_ = clBtnFace;
    QString lineName_;
    QString detail_;
    Mark mark_ = Mark::None;
    QString markSentence_;
};
