/*
 * Reads timed line switches from text and returns either all its steps in order or the first step
 * it cannot read. parseSequence cuts the text at "|", trims each piece and hands it to readStep,
 * where the first letter picks the reader for the rest. That reader fills the step it is given and
 * returns a fault or nothing. The parser knows no preset names, so text that may be one has to go
 * through presetOrSequence first. No state is kept between calls.
 */
#include "sequence.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace linetester {

namespace {

using std::chrono::nanoseconds;
using Kind = SequenceStep::Kind;

// An hour itself passes, as durationIn refuses only what is greater. The limit also keeps the
// nanoseconds, at most 3.6e12, well inside 64 bits when they are rounded.
constexpr double kLongestSeconds = 3600;
// esptool.cfg's bare numbers are seconds; esptool-js's are milliseconds.
// From here on a bare number is more likely milliseconds than seconds.
constexpr double kLargestBareSeconds = 10;

struct Unit {
    std::string_view suffix;
    double seconds;
};
// Longest suffix first, so that "ms" is not read as "s".
constexpr std::array<Unit, 4> kUnits = {{{"ms", 1e-3}, {"us", 1e-6}, {"µs", 1e-6}, {"s", 1}}};

// Digits with at most one decimal point: no sign, exponent, "inf" or "nan",
// which from_chars would take.
bool plainNumber(std::string_view text) {
    if (text.empty() || std::count(text.begin(), text.end(), '.') > 1) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '.' || (c >= '0' && c <= '9'); }) &&
           text != ".";
}

// from_chars reports a number too large for a double as an error, so a very long run of digits
// gives nothing rather than infinity.
std::optional<double> numberIn(std::string_view text) {
    if (!plainNumber(text)) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The duration or why it is none.
std::pair<nanoseconds, std::optional<SequenceFault>> durationIn(std::string_view text) {
    // Zero stands for no unit written, which is how the checks below tell "10" (refused) from
    // "10s" (taken).
    double scale = 0;
    std::string_view number = text;
    for (const Unit& unit : kUnits) {
        // A suffix needs something before it: "ms" alone is not taken as milliseconds but falls
        // through to "s", leaves "m" and ends as BadDuration.
        if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
            number = text.substr(0, text.size() - unit.suffix.size());
            scale = unit.seconds;
            break;
        }
    }
    const std::optional<double> value = numberIn(number);
    if (!value) return {nanoseconds(0), SequenceFault::BadDuration};
    if (scale == 0 && *value >= kLargestBareSeconds)
        return {nanoseconds(0), SequenceFault::UnitNeeded};
    const double seconds = *value * (scale == 0 ? 1 : scale);
    if (seconds > kLongestSeconds) return {nanoseconds(0), SequenceFault::TooLong};
    // Rounded, not cut off, since 0.1 has no exact double: "0.1" gives 100000000 ns, "250us" gives
    // 250000.
    return {nanoseconds(std::llround(seconds * 1e9)), std::nullopt};
}

std::optional<bool> levelIn(std::string_view text) {
    if (text == "0") return false;
    if (text == "1") return true;
    return std::nullopt;
}

std::optional<port::Line> inputNamed(std::string_view name) {
    for (const port::Line input : port::kInputs)
        if (port::nameOf(input) == name) return input;
    return std::nullopt;
}

// "?CTS=1/500ms" less its "?".
std::optional<SequenceFault> readWaitFor(std::string_view rest, SequenceStep& step) {
    const auto equals = rest.find('=');
    const auto slash = rest.find('/');
    // With the slash first, the length slash - equals - 1 below would wrap round to a huge
    // unsigned value. In "CTS=1/500ms" equals is 3 and slash 5, so the level is the one character
    // at 4 and the duration starts at 6.
    if (equals == std::string_view::npos || slash == std::string_view::npos || slash < equals)
        return SequenceFault::BadInput;
    const auto input = inputNamed(rest.substr(0, equals));
    const auto level = levelIn(rest.substr(equals + 1, slash - equals - 1));
    if (!input || !level) return SequenceFault::BadInput;
    step.kind = Kind::WaitFor;
    step.line = *input;
    step.on = *level;
    const auto [most, fault] = durationIn(rest.substr(slash + 1));
    step.duration = most;
    return fault;
}

std::optional<SequenceFault> readSwitch(port::Line line, std::string_view rest,
                                        SequenceStep& step) {
    const auto level = levelIn(rest);
    if (!level) return SequenceFault::BadLevel;
    step.kind = Kind::Switch;
    step.line = line;
    step.on = *level;
    return std::nullopt;
}

// "0,1" is DTR off and RTS on. levelIn takes exactly one character, so a space beside the comma is
// BadLevel.
std::optional<SequenceFault> readBoth(std::string_view rest, SequenceStep& step) {
    const auto comma = rest.find(',');
    if (comma == std::string_view::npos) return SequenceFault::BadLevel;
    const auto dtr = levelIn(rest.substr(0, comma));
    const auto rts = levelIn(rest.substr(comma + 1));
    if (!dtr || !rts) return SequenceFault::BadLevel;
    step.kind = Kind::Both;
    step.dtr = *dtr;
    step.rts = *rts;
    return std::nullopt;
}

std::optional<SequenceFault> readTimed(Kind kind, std::string_view rest, SequenceStep& step) {
    step.kind = kind;
    const auto [duration, fault] = durationIn(rest);
    step.duration = duration;
    return fault;
}

// text may be a view of step.text itself, as parseSequence passes it, so no reader may change
// step.text.
std::optional<SequenceFault> readStep(std::string_view text, SequenceStep& step) {
    if (text.empty()) return SequenceFault::Empty;
    const std::string_view rest = text.substr(1);
    switch (text.front()) {
        case 'D':
            return readSwitch(port::Line::Dtr, rest, step);
        case 'R':
            return readSwitch(port::Line::Rts, rest, step);
        case 'T':
            return readSwitch(port::Line::Txd, rest, step);
        case 'U':
            return readBoth(rest, step);
        case 'W':
            return readTimed(Kind::Wait, rest, step);
        case 'B':
            return readTimed(Kind::Break, rest, step);
        case '?':
            return readWaitFor(rest, step);
        default:
            return SequenceFault::UnknownStep;
    }
}

// Spaces around a step are a paste's, not the step's.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // A blank piece comes back empty, so "D0| |D1" fails as Empty just as "D0||D1" does.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The presets, each with the tool it copies and that tool's timings:
// esptool's reset.py (ClassicReset, UnixTightReset, HardReset) and
// avrdude's arduino programmer (arduino_open: DTR and RTS low 250 ms, high
// again, 50 ms). The close sequence lowers the lines afterwards.
constexpr std::array<SequencePreset, 5> kPresets = {{
    {"esptool-classic", "D0|R1|W0.1|D1|R0|W0.05|D0"},
    {"esptool-tight", "U0,0|U1,1|U0,1|W0.1|U1,0|W0.05|U0,0|D0"},
    {"esptool-hard", "R1|W0.1|R0"},
    {"arduino", "U0,0|W0.25|U1,1|W0.05"},
    {"console-break", "B1s"},
}};

}  // namespace

ParsedSequence parseSequence(std::string_view text) {
    ParsedSequence parsed;
    std::size_t start = 0;
    for (std::size_t number = 1;; ++number) {
        const std::size_t end = std::min(text.find('|', start), text.size());
        SequenceStep step;
        step.text = std::string(trimmed(text.substr(start, end - start)));
        if (const auto fault = readStep(step.text, step)) {
            parsed.steps.clear();
            // In "D0||D1" the second piece starts at offset 3, so the problem is step 2, column 4.
            parsed.problem = SequenceProblem{*fault, number, start + 1, step.text};
            return parsed;
        }
        parsed.steps.push_back(std::move(step));
        // Tested only after the piece is read: empty text still counts as one empty step, and
        // "D0|" goes round once more and fails at step 2.
        if (end == text.size()) return parsed;
        start = end + 1;
    }
}

std::span<const SequencePreset> sequencePresets() { return kPresets; }

// The name must match exactly, without trimming. When none does, the view returned is of the
// caller's own text and lives no longer than that text.
std::string_view presetOrSequence(std::string_view text) {
    for (const SequencePreset& preset : kPresets)
        if (preset.name == text) return preset.steps;
    return text;
}

}  // namespace linetester
