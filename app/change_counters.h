#pragma once

#include <QLabel>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "lines.h"
#include "port.h"
#include "toolkit.h"

// One input's change counter: a small number beside its square. A click
// resets all counters. A change the reads missed (counted by the driver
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

// The change counters of the four inputs, read from the library each tick.
class ChangeCounters {
public:
    using Clock = std::chrono::steady_clock;
    // How long a counter stays lit after a change the reads missed.
    static constexpr auto kHighlight = std::chrono::milliseconds(800);

    struct Row {
        port::Line line;  // an input
        const char* objectName;
        TBounds bounds;
        TPanel* square;  // gains the count in its tool tip and accessible name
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
    // Sets every count to 0 (RESETCHANGES).
    void Reset();

private:
    struct Shown {
        Row row;
        ChangeCounterLabel* label;
        std::int32_t count = -2;  // never shown
        bool counted = false;
        Clock::time_point highlightUntil{};
    };

    std::vector<Shown> shown_;
    bool stale_ = true;
};
