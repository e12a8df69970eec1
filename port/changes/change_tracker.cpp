#include "change_tracker.h"

namespace port {
namespace {

port_change change(std::size_t input, bool level, int how, const Moment& at) {
    return {at.realtimeNs, at.monotonicNs, inputLine(input), level ? 1 : 0, how};
}

}  // namespace

// How much of the driver's count an edge seen by a read accounts for.
std::int64_t ChangeTracker::countOfReadEdge(std::size_t input, bool newLevel) const {
    if (inputLine(input) == PORT_RI && ri_ == RiCounting::TrailingEdges) return newLevel ? 0 : 1;
    return 1;
}

void ChangeTracker::countChanges(std::size_t input, std::int64_t count) {
    if (count > 0)
        changes_[input].fetch_add(static_cast<std::int32_t>(count), std::memory_order_relaxed);
}

void ChangeTracker::update(const InputSample& sample, std::vector<port_change>& changes) {
    if (!haveLevels_) {
        for (std::size_t input = 0; input < kInputCount; ++input)
            lines_[input].level = sample.levels[input];
        haveLevels_ = true;
    }
    const bool useCounts = sample.counts.has_value() && !countsRefused_;
    // Counts not read this time keep the chain: the reads' edges are owed.
    const bool countsLater = sample.countsSkipped && haveCounts_ && !countsRefused_;
    // Counts read for the first time only say where the driver's counters
    // stand.
    const bool compareCounts = useCounts && haveCounts_;
    // A look without counts breaks the chain: the next counts start afresh.
    if (!useCounts && !countsLater) haveCounts_ = false;
    if (useCounts && !haveCounts_) {
        for (std::size_t input = 0; input < kInputCount; ++input) {
            lines_[input].lastCount = (*sample.counts)[input];
            lines_[input].unexplained = 0;
            lines_[input].owedSinceNs.reset();
        }
        haveCounts_ = true;
    }

    std::array<bool, kInputCount> edges{};
    for (std::size_t input = 0; input < kInputCount; ++input) {
        LineState& line = lines_[input];
        edges[input] = sample.levels[input] != line.level;
        if (countsLater && edges[input]) {
            line.unexplained -= countOfReadEdge(input, sample.levels[input]);
            if (line.unexplained < 0 && !line.owedSinceNs)
                line.owedSinceNs = sample.levelsAt.monotonicNs;
        }
        if (!compareCounts) continue;

        const std::uint32_t count = (*sample.counts)[input];
        line.unexplained += static_cast<std::uint32_t>(count - line.lastCount);  // wraps
        line.lastCount = count;
        if (edges[input]) line.unexplained -= countOfReadEdge(input, sample.levels[input]);

        // What is left is whole pulses that no read saw, each two edges (one
        // count for RI on a driver that counts only its trailing edges). An
        // odd edge left over stays until a read explains it.
        const bool trailingOnly = inputLine(input) == PORT_RI && ri_ == RiCounting::TrailingEdges;
        const std::int64_t countsPerPulse = trailingOnly ? 1 : 2;
        const std::int64_t pulses = line.unexplained > 0 ? line.unexplained / countsPerPulse : 0;
        line.unexplained -= pulses * countsPerPulse;
        for (std::int64_t pulse = 0; pulse < pulses; ++pulse) {
            changes.push_back(change(input, !line.level, PORT_SEEN_COUNTED, sample.countsAt));
            changes.push_back(change(input, line.level, PORT_SEEN_COUNTED, sample.countsAt));
        }
        countChanges(input, 2 * pulses);

        if (line.unexplained >= 0) {
            line.owedSinceNs.reset();
        } else if (!line.owedSinceNs) {
            line.owedSinceNs = sample.levelsAt.monotonicNs;
        } else if (sample.countsAt.monotonicNs - *line.owedSinceNs > kCountLagNs) {
            countsRefused_ = true;
        }
    }
    if (!countsLater) counted_.store(useCounts && !countsRefused_, std::memory_order_relaxed);

    // Reads come after the counts: the levels were read after them.
    for (std::size_t input = 0; input < kInputCount; ++input) {
        if (!edges[input]) continue;
        lines_[input].level = sample.levels[input];
        changes.push_back(change(input, sample.levels[input], PORT_SEEN_READ, sample.levelsAt));
        countChanges(input, 1);
    }
}

void ChangeTracker::restart(RiCounting ri) {
    ri_ = ri;
    haveCounts_ = false;
    countsRefused_ = false;
}

std::int32_t ChangeTracker::changes(std::int32_t line) const {
    if (line < PORT_CTS || line > PORT_RI) return -1;
    return changes_[inputIndex(line)].load(std::memory_order_relaxed);
}

void ChangeTracker::reset() {
    for (auto& count : changes_) count.store(0, std::memory_order_relaxed);
}

}  // namespace port
