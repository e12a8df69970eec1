#pragma once

#include <QStringList>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "line_square.h"
#include "lines.h"
#include "tbutton.h"

// The window's line rows at work, one per line in the order of port::kLines
// (the form lays them out from its table): what each output was last
// switched to, whether that switch waits for the port to open, and what each
// square shows. A square goes green only once its line really is on.
class LineRows {
public:
    struct Row {
        port::Line line;
        TButton* on = nullptr;   // an output's "an" button; an input's name
        TButton* off = nullptr;  // an output's "aus" button
        LineSquare* square = nullptr;
    };

    explicit LineRows(std::vector<Row> rows);

    LineSquare* squareOf(port::Line line) const;
    // What output was last switched to; the start sequence leaves all off.
    bool commanded(port::Line output) const { return commanded_[port::outputIndex(output)]; }

    // Switches output; a switch made while the port is not open (portOpen, as
    // the last tick saw it) waits for it, and its square says so. True when a
    // switch started or stopped waiting: the status line's sentences change.
    bool switchOutput(port::Line output, bool on, bool portOpen);
    // A tick: what the inputs read, then what the outputs really are, so a
    // switch that reaches its line late, or never, shows as it is. True when
    // a waiting switch has reached its line.
    void showInputs();
    bool showOutputs(bool portOpen);
    // Every output's level, as the last tick read it, is what was commanded.
    bool outputsAsCommanded() const;
    // The switches waiting for the port, each with the level it waits for.
    std::vector<std::pair<port::Line, bool>> waiting() const;
    // The sentences of the switches waiting for the port, for the status line.
    QStringList waitingSentences() const;
    // The same in one short sentence for the status line's compact form
    // ("when COM1 opens: DTR on, RTS off"); empty while nothing waits.
    QString waitingSummary() const;
    // The output buttons wait (while the wiring check switches the outputs).
    void holdOutputButtons(bool hold);
    // Nothing commanded or waiting: a port starts with its outputs off.
    void forgetCommanded();

private:
    bool showOutput(port::Line output, bool portOpen);
    void showWaiting(port::Line output);

    std::vector<Row> rows_;
    // By port::outputIndex: the outputs' levels as the last tick read them,
    // what the buttons last commanded, which switches wait for the port.
    std::array<std::int32_t, port::kOutputCount> outputLevels_{-1, -1, -1};
    std::array<bool, port::kOutputCount> commanded_{};
    std::array<bool, port::kOutputCount> pending_{};
};
