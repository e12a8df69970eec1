#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "port.h"

namespace linetester {

// Minimum, mean, maximum and standard deviation of a set of durations, in
// nanoseconds. The deviation is the sample's (n - 1), 0 for one value.
struct Spread {
    std::int64_t count = 0;
    double min = 0, mean = 0, max = 0, deviation = 0;
};
Spread spreadOf(const std::vector<std::int64_t>& values);

// The pulses of one input line, learnt from its changes in the order the
// library gave them (port.h's NEXTCHANGE). A pulse is the line going active
// (1) and back to 0: its width runs from the one edge to the other, its
// period from its rise to the next pulse's rise. A pulse the driver counted
// between two reads (two "counted" changes with one stamp) is a pulse seen
// but not timed: it has no width, and the periods on either side of it are
// not taken either, as would a timed pulse whose low or high time held a
// counted gap. Each counted change is an edge missed between readings.
class PulseMeter {
public:
    // The line and its level before the first change (1, 0, or -1 not
    // known: the first edge to 1 starts the first pulse either way).
    PulseMeter(std::int32_t line, std::int32_t level);

    // Changes of other lines, of outputs and of the device are ignored.
    void note(const port_change& change);

    std::int32_t line() const { return line_; }
    // Pulses seen whole: timed and counted.
    std::int64_t pulses() const { return pulses_; }
    std::int64_t countedPulses() const { return countedPulses_; }
    std::int64_t missedEdges() const { return missedEdges_; }
    Spread widths() const { return spreadOf(widths_); }
    Spread periods() const { return spreadOf(periods_); }

private:
    void rise(std::int64_t atNs);
    void fall(std::int64_t atNs);
    void counted(const port_change& change);

    std::int32_t line_;
    std::int32_t level_;
    std::optional<std::int64_t> riseNs_;      // the open pulse's timed rise
    std::optional<std::int64_t> lastRiseNs_;  // the last timed rise a period may start at
    std::int64_t countedStampNs_ = -1;
    bool countedGapInPulse_ = false;  // the open pulse held a counted gap
    std::int64_t pulses_ = 0;
    std::int64_t countedPulses_ = 0;
    std::int64_t missedEdges_ = 0;
    std::vector<std::int64_t> widths_;
    std::vector<std::int64_t> periods_;
};

}  // namespace linetester
