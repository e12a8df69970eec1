#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "port.h"
#include "pulse_stats.h"
#include "vcd_writer.h"

namespace linetester {

// The port's own moments on a timeline, beside the library's lost and back
// (line 0, PORT_SEEN_LOST and PORT_SEEN_BACK): the window saw it open or
// close. They are kept as line 0 changes with these "how" values, which the
// library never gives.
inline constexpr std::int32_t kSeenOpened = 100;
inline constexpr std::int32_t kSeenClosed = 101;

// The timeline's history: every change in the order the library gave it,
// in a ring of a fixed size, so that taking a change costs the window's tick
// the same whether the history is fresh or full. The oldest change that
// falls out is folded into the levels the history starts from, so what is
// kept still reads true from its first moment on.
class TimelineHistory {
public:
    explicit TimelineHistory(std::size_t capacity);

    // Starts over from a first reading (levels, which lines are reported,
    // whether the port is open then).
    void startAt(const VcdStart& start, bool portOpen);
    void note(const port_change& change);
    // Which lines the device reports, from now on for the whole history.
    void setReported(const std::array<bool, 7>& reported) { start_.reported = reported; }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return ring_.size(); }
    // Oldest first.
    const port_change& at(std::size_t index) const;
    const VcdStart& start() const { return start_; }
    bool openAtStart() const { return openAtStart_; }
    // The first change stamped at or after monotonicNs (size() if none).
    std::size_t firstAtOrAfter(std::int64_t monotonicNs) const;

private:
    void fold(const port_change& oldest);

    std::vector<port_change> ring_;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
    VcdStart start_;
    bool openAtStart_ = false;
};

// A change that is one of the port's own moments (opened, lost, back,
// closed) rather than a line's.
inline bool isPortMoment(const port_change& change) { return change.line == 0; }
// After it the port is open: opened or back.
inline bool opensPort(const port_change& change) {
    return isPortMoment(change) && (change.how == kSeenOpened || change.how == PORT_SEEN_BACK);
}
// The port opened with the lines at start.levels, at start's moment: the
// levels travel in the change's level, two bits a line.
port_change openedMoment(const VcdStart& start);
LineLevels levelsOpenedWith(const port_change& opened);
port_change closedMoment(std::int64_t monotonicNs, std::int64_t realtimeNs);

// The lines' levels at a moment, from the history (-1 where not known,
// and every line while the port is not open).
LineLevels levelsAt(const TimelineHistory& history, std::int64_t monotonicNs);

// What the pulse meter (pulse_stats.h) finds on each line between two
// moments; lines with no edge between them are left out.
struct LinePulses {
    std::int32_t line = 0;
    std::int64_t pulses = 0;
    std::int64_t countedPulses = 0;
    std::int64_t missedEdges = 0;
    Spread widths;
    Spread periods;
};
std::vector<LinePulses> pulsesBetween(const TimelineHistory& history, std::int64_t fromNs,
                                      std::int64_t toNs);

// Writes the history up to endNs as a VCD file (vcd_writer.h) by --vcd's
// path rules. Empty when written, otherwise why not.
std::string saveHistoryAsVcd(const TimelineHistory& history, const std::string& path,
                             std::int64_t endNs);

}  // namespace linetester
