#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "clock.h"
#include "lines.h"
#include "port.h"

namespace port {

// The driver's edge counts of the inputs, by inputIndex: CTS, DCD, DSR, RI.
using InputCounts = std::array<std::uint32_t, kInputCount>;

// One look at the inputs: the driver's edge counts (TIOCGICOUNT), read first,
// then the levels (TIOCMGET). Both indexed by inputIndex: CTS, DCD, DSR, RI.
struct InputSample {
    std::optional<InputCounts> counts;  // none: not kept
    // No counts because they were not read this time (the driver keeps them
    // and they are read less often than the levels), not because the driver
    // keeps none: the edges read now wait for the next counts to include them.
    bool countsSkipped = false;
    Moment countsAt;
    std::array<bool, kInputCount> levels{};
    Moment levelsAt;
};

// How a driver counts RI. The 8250 latches only RI's trailing edge (TERI, the
// line going from on to off); USB drivers count every change of every line.
enum class RiCounting { EveryEdge, TrailingEdges };

// Turns successive looks at the inputs into change counts and change events.
//
// Where the driver keeps edge counts, they are the truth and the reads explain
// them: a count the reads did not see is a pulse that fell between two reads
// and comes out as two PORT_SEEN_COUNTED changes (the level reached, then the
// level returned to), stamped when the count was read. The counts are read
// before the levels, so an edge that falls between the two calls is seen by
// the read first; it stays owed until the next count includes it, rather than
// making a pulse. A driver whose counts lag a read edge for longer than
// kCountLag does not really count (an 8250 with its modem-status interrupt
// off): the tracker then counts from the reads alone, as for a driver without
// counts.
//
// update and restart run on the thread that reads the device; changes,
// counted and reset may be called from any thread.
class ChangeTracker {
public:
    static constexpr std::int64_t kCountLagNs = 1'000'000'000;

    explicit ChangeTracker(RiCounting ri = RiCounting::EveryEdge) : ri_(ri) {}

    ChangeTracker(const ChangeTracker&) = delete;
    ChangeTracker& operator=(const ChangeTracker&) = delete;

    // Adds the changes this sample shows to changes, oldest first. The first
    // sample after construction only sets where the lines are.
    void update(const InputSample& sample, std::vector<port_change>& changes);

    // The device was opened again (it came back after a loss): its counts
    // start afresh, counting RI as given, and the next sample's levels are
    // compared with the last ones known.
    void restart(RiCounting ri);

    // Changes of the input line numbered number (PORT_CTS to PORT_RI) since
    // construction or the last reset; -1 for any other number.
    std::int32_t changes(std::int32_t number) const;
    // True while the counts come from the driver.
    bool counted() const { return counted_.load(std::memory_order_relaxed); }
    void reset();

private:
    struct LineState {
        bool level = false;
        std::uint32_t lastCount = 0;
        // Driver counts not yet explained by reads: negative while a read
        // edge waits for the count to include it.
        std::int64_t unexplained = 0;
        std::optional<std::int64_t> owedSinceNs;  // monotonic, while unexplained < 0
    };

    // How one sample's counts are used, decided before any line is looked at.
    struct CountsUse {
        bool read = false;     // counts read, from a device whose counts are kept
        bool later = false;    // not read this time: the edges read wait for the next
        bool compare = false;  // compared with the last ones read
    };

    LineState& stateOf(Line input) { return lines_[inputIndex(input)]; }
    bool countsTrailingEdgesOnly(Line input) const;
    std::int64_t countOfReadEdge(Line input, bool newLevel) const;
    void countChanges(Line input, std::int64_t changes);

    // The steps of update, in their order.
    void takeFirstLevels(const InputSample& sample);
    CountsUse startCounts(const InputSample& sample);
    void oweReadEdge(Line input, const InputSample& sample);
    void explainCount(Line input, bool readEdge, const InputSample& sample,
                      std::vector<port_change>& changes);
    void pulsesFromCount(Line input, const Moment& countedAt, std::vector<port_change>& changes);
    void checkCountLag(Line input, const InputSample& sample);
    void readChanges(const InputSample& sample, const std::array<bool, kInputCount>& edges,
                     std::vector<port_change>& changes);

    RiCounting ri_;
    bool haveLevels_ = false;
    bool haveCounts_ = false;
    bool countsRefused_ = false;  // this device's counts proved useless
    std::array<LineState, kInputCount> lines_{};
    std::array<std::atomic<std::int32_t>, kInputCount> changes_{};
    std::atomic<bool> counted_{false};
};

}  // namespace port
