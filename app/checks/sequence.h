#pragma once

// A sequence of timed switches in esptool's notation, as users paste it from
// esptool.cfg's custom_reset_sequence: steps separated by "|".
//
//   D0, D1        DTR off, on          R0, R1   RTS off, on
//   U<d>,<r>      DTR and RTS together, in one call
//   W<duration>   wait                 B<duration>  a break held that long
//   T0, T1        the break off, on
//   ?<LINE>=<0|1>/<duration>   wait until the input reads that level, at
//                              most that long ("?CTS=1/500ms")
//
// A duration is seconds as esptool.cfg writes them ("0.1") or carries its
// unit ("100ms", "250us", "1s"). A bare number of 10 or more is refused:
// esptool-js writes milliseconds there, and 100 s is rarely what was meant.
// Pure C++: parsed and tested without a port or Qt.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lines.h"

namespace linetester {

struct SequenceStep {
    enum class Kind { Switch, Both, Wait, Break, WaitFor };
    Kind kind = Kind::Wait;
    std::string text;                      // as written: "W0.1"
    port::Line line = port::Line::Dtr;     // Switch: DTR, RTS or TXD; WaitFor: the input
    bool on = false;                       // Switch, WaitFor: the level
    bool dtr = false, rts = false;         // Both
    std::chrono::nanoseconds duration{0};  // Wait, Break; WaitFor: the most it waits
};

// Why a sequence cannot be read.
enum class SequenceFault {
    Empty,        // nothing, or an empty step ("D0||D1")
    UnknownStep,  // a step that starts with no known letter
    BadLevel,     // D, R, T without 0 or 1; U without "<0|1>,<0|1>"
    BadDuration,  // not a number, a unit not known, or negative
    UnitNeeded,   // a bare number of 10 or more
    TooLong,      // a duration over an hour
    BadInput,     // ? naming no input, or without "=<0|1>/<duration>"
};

struct SequenceProblem {
    SequenceFault fault = SequenceFault::Empty;
    std::size_t step = 0;    // 1 for the first step
    std::size_t column = 0;  // where the step starts in the text, 1 for the first character
    std::string text;        // the step as written
};

struct ParsedSequence {
    std::vector<SequenceStep> steps;  // empty when problem is set
    std::optional<SequenceProblem> problem;
};

ParsedSequence parseSequence(std::string_view text);

// A sequence named after the tool it copies, with that tool's timings.
struct SequencePreset {
    std::string_view name;   // "esptool-classic"
    std::string_view steps;  // in the notation above
};
std::span<const SequencePreset> sequencePresets();

// The preset's steps when text names one, otherwise text itself.
std::string_view presetOrSequence(std::string_view text);

}  // namespace linetester
