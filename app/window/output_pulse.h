#pragma once

#include <QString>
#include <chrono>
#include <vector>

#include "lines.h"
#include "sequence.h"
#include "sequence_runner.h"

// A timed pulse of one output from its buttons: the line leaves the level it
// has for the pulse width and comes back, as a sequence of three steps
// ("D1|W100ms|D0") that the window runs like any other (sequence_worker.h).
// A line that is off pulses on; one that is on (or TXD holding a break)
// pulses off. The width is remembered in the settings file.
class OutputPulse {
public:
    static constexpr std::chrono::milliseconds kDefaultWidth{100};
    static constexpr std::chrono::milliseconds kShortest{1};
    static constexpr std::chrono::milliseconds kLongest{60'000};

    // The remembered width, or the default where none is kept or it is no
    // number of milliseconds in range.
    OutputPulse();

    std::chrono::milliseconds width() const { return width_; }
    // Sets and remembers the width (kept in range); false when the settings
    // file cannot be written, *whyNot saying why.
    bool setWidth(std::chrono::milliseconds width, QString* whyNot = nullptr);

    // "D1|W100ms|D0": the steps of a pulse of output from level.
    QString stepsText(port::Line output, bool level) const;
    std::vector<linetester::SequenceStep> steps(port::Line output, bool level) const;

    // "DTR pulse: 100.21 ms (asked 100 ms)": wait is the pulse's wait, from
    // the first switch's stamp to the second's.
    QString measuredWords(port::Line output, const linetester::StepOutcome& wait) const;
    // "DTR pulse stopped" / "DTR pulse: not switched: …".
    static QString failedWords(port::Line output, const linetester::StepOutcome& outcome);

private:
    std::chrono::milliseconds width_ = kDefaultWidth;
};
