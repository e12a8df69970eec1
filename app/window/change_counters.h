#pragma once

#include <QLabel>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "line_square.h"
#include "lines.h"
#include "port.h"
#include "toolkit.h"

// One input's change counter: a small number beside its square. A click
// resets this counter alone. A change the reads missed (counted by the driver
// between two reads) lights it in the palette's highlight colours for a
// moment.
class ChangeCounterLabel : public QLabel {
    Q_OBJECT

public:
    ChangeCounterLabel(QWidget* owner, const TBounds& bounds);

    void SetHighlighted(bool on);
    bool Highlighted() const { return highlighted_; }

    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool highlighted_ = false;
};

// The change counters of the four inputs: the user's changes. The library
// counts every change since the port opened; what the window leaves out of
// the count (the start sequence, the wiring check's own switches, what a
// click on one counter reset) is kept here as a count to take off, per line.
class ChangeCounters {
public:
    using Clock = std::chrono::steady_clock;
    // How long a counter stays lit after a change the reads missed.
    static constexpr auto kHighlight = std::chrono::milliseconds(800);

    struct Row {
        port::Line line;  // an input
        const char* objectName;
        TBounds bounds;
        LineSquare* square;  // gains the count in its tool tip and accessible name
    };

    ChangeCounters(QWidget* form, const std::vector<Row>& rows);

    // Takes a change from NEXTCHANGE: one the driver counted lights its
    // counter.
    void Note(const port_change& change, Clock::time_point now = Clock::now());
    // The port's state changed: the counts are read again at the next
    // Refresh.
    void MarkStale() { stale_ = true; }
    // Puts out highlights that are over and, when a change came or the port
    // changed since the last time, shows the counts as they are now. A tick
    // without changes costs no call into the library.
    void Refresh(Clock::time_point now = Clock::now());
    // Shows no count until Reset: a port is opening.
    void Hold();
    // Sets every count to 0 (RESETCHANGES), and counts from then on.
    void Reset();
    // Sets one input's count to 0, the others keep theirs.
    void ResetOne(port::Line input);
    // The changes from LeaveOut until Count are not the user's (the wiring
    // check's): left out of the counts.
    void LeaveOut();
    void Count();
    // What each counter shows, by the order of the rows.
    std::vector<std::int32_t> ShownCounts() const;

private:
    struct Shown {
        Row row;
        ChangeCounterLabel* label;
        std::int32_t count = -2;  // never shown
        std::int32_t takenOff = 0;
        std::int32_t leftOutFrom = 0;  // the library's count at LeaveOut
        bool counted = false;
        Clock::time_point highlightUntil{};
    };

    void show(Shown& shown, std::int32_t count, bool counted);

    std::vector<Shown> shown_;
    bool stale_ = true;
    bool leavingOut_ = false;
    bool counting_ = true;
};
