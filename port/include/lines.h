#pragma once

// The seven RS-232 lines, said once for the library and the window alike:
// each line's identity (its number in port.h), its name, its direction and
// its bit in a word of lines. Everything else that needs a line's name, an
// index into the outputs or the inputs, or a bit, asks here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "port.h"

namespace port {

enum class Line : std::int32_t {
    Dtr = PORT_DTR,
    Rts = PORT_RTS,
    Txd = PORT_TXD,  // held as a break
    Cts = PORT_CTS,
    Dcd = PORT_DCD,
    Dsr = PORT_DSR,
    Ri = PORT_RI
};

enum class Direction { Output, Input };

// A set of lines as one word: bit n - 1 for the line numbered n. A word that
// carries levels read from a device has kUnavailable set when there is no
// reading at all, rather than a magic value.
using LineBits = std::uint32_t;

struct LineFacts {
    Line line;
    std::string_view name;
    Direction direction;
    LineBits bit;
};

// In the order of their numbers: DTR, RTS, TXD, then CTS, DCD, DSR, RI.
inline constexpr std::array<LineFacts, 7> kLines = {{
    {Line::Dtr, "DTR", Direction::Output, 1u << 0},
    {Line::Rts, "RTS", Direction::Output, 1u << 1},
    {Line::Txd, "TXD", Direction::Output, 1u << 2},
    {Line::Cts, "CTS", Direction::Input, 1u << 3},
    {Line::Dcd, "DCD", Direction::Input, 1u << 4},
    {Line::Dsr, "DSR", Direction::Input, 1u << 5},
    {Line::Ri, "RI", Direction::Input, 1u << 6},
}};

inline constexpr std::size_t kOutputCount = 3;
inline constexpr std::size_t kInputCount = 4;
inline constexpr std::array<Line, kOutputCount> kOutputs = {Line::Dtr, Line::Rts, Line::Txd};
inline constexpr std::array<Line, kInputCount> kInputs = {Line::Cts, Line::Dcd, Line::Dsr,
                                                          Line::Ri};

inline constexpr LineBits kUnavailable = 1u << 8;

// A word of input levels also carries, for each input its driver cannot
// report at all (cdc_acm's CTS), that input's bit shifted up this far: such
// an input has no reading however the others read.
inline constexpr int kNotReportedShift = 16;
constexpr LineBits notReportedBitsOf(LineBits inputs) {
    return (inputs & ((1u << 7) - 1)) << kNotReportedShift;
}

constexpr std::int32_t numberOf(Line line) { return static_cast<std::int32_t>(line); }

// The line numbered PORT_DTR to PORT_RI, or nothing for any other number.
constexpr std::optional<Line> lineNumbered(std::int32_t number) {
    if (number < PORT_DTR || number > PORT_RI) return std::nullopt;
    return static_cast<Line>(number);
}

constexpr const LineFacts& factsOf(Line line) {
    return kLines[static_cast<std::size_t>(numberOf(line) - PORT_DTR)];
}
constexpr std::string_view nameOf(Line line) { return factsOf(line).name; }
constexpr bool isOutput(Line line) { return factsOf(line).direction == Direction::Output; }
constexpr bool isInput(Line line) { return factsOf(line).direction == Direction::Input; }
constexpr LineBits bitOf(Line line) { return factsOf(line).bit; }

// Positions in kOutputs and kInputs, for arrays that hold one thing per
// output or per input.
constexpr std::size_t outputIndex(Line line) {
    return static_cast<std::size_t>(numberOf(line) - PORT_DTR);
}
constexpr std::size_t inputIndex(Line line) {
    return static_cast<std::size_t>(numberOf(line) - PORT_CTS);
}

inline constexpr LineBits kOutputBits = (1u << kOutputCount) - 1;
inline constexpr LineBits kInputBits = ((1u << kInputCount) - 1) << kOutputCount;

// 1 when line is on in levels, 0 when off, -1 when levels has no reading
// (none at all, or none of that line).
constexpr std::int32_t levelIn(LineBits levels, Line line) {
    if (levels & (kUnavailable | notReportedBitsOf(bitOf(line)))) return -1;
    return (levels & bitOf(line)) ? 1 : 0;
}

// The table and the positions agree: the compiler checks it once here.
static_assert([] {
    for (std::size_t i = 0; i < kLines.size(); ++i)
        if (numberOf(kLines[i].line) != PORT_DTR + static_cast<std::int32_t>(i) ||
            kLines[i].bit != 1u << i || (kLines[i].direction == Direction::Output) != (i < 3))
            return false;
    for (std::size_t o = 0; o < kOutputCount; ++o)
        if (outputIndex(kOutputs[o]) != o || !isOutput(kOutputs[o])) return false;
    for (std::size_t i = 0; i < kInputCount; ++i)
        if (inputIndex(kInputs[i]) != i || !isInput(kInputs[i])) return false;
    return (kOutputBits | kInputBits) == 0x7f && !(kUnavailable & 0x7f) &&
           !(notReportedBitsOf(0x7f) & (0x7f | kUnavailable));
}());

}  // namespace port
