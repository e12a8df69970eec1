#pragma once

#include <QString>

#include "tpanel.h"

// A line's square in the window: lit (clLime) while its line is on. Colour
// alone tells nothing to a screen reader or to someone who cannot tell green
// from grey, so the square also says it in words, "CTS: on" or "CTS: off", as
// its accessible name and its tool tip.
class LineSquare : public TPanel {
    Q_OBJECT

public:
    LineSquare(QWidget* owner, const TBounds& bounds);

    // Names the line the square shows, such as "CTS".
    void SetLineName(const QString& name);
    // More to say after the state, such as "12 changes": the square then
    // reads "CTS: off, 12 changes". Empty: nothing more.
    void SetDetail(const QString& detail);

    // A mark drawn over the colour for a state that is neither on nor off:
    // an output switched while the port is not open (Pending), an input the
    // adapter cannot report (NotReported). Colour alone must not tell them
    // apart from off, and the two marks differ from each other. A marked
    // square says sentence instead of "on"/"off" (accessible name and tool
    // tip), such as "DTR will be switched on when COM1 opens".
    enum class Mark { None, Pending, NotReported };
    void SetMark(Mark mark, const QString& sentence = QString());
    Mark CurrentMark() const { return mark_; }

protected:
    void colorChanged() override { describeState(); }
    void paintOverColor(QPainter& painter) const override;

private:
    // Runs only when the colour, the name or the mark changes, so a steady
    // line costs nothing here.
    void describeState();

    QString lineName_;
    QString detail_;
    Mark mark_ = Mark::None;
    QString markSentence_;
};
