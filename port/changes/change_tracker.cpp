#include "change_tracker.h"

namespace port {
namespace {

port_change change(Line input, bool level, int how, const Moment& at) {
    return {at.realtimeNs, at.monotonicNs, numberOf(input), level ? 1 : 0, how};
}

}  // namespace

bool ChangeTracker::countsTrailingEdgesOnly(Line input) const {
    return input == Line::Ri && ri_ == RiCounting::TrailingEdges;
}

// How much of the driver's count an edge seen by a read accounts for.
std::int64_t ChangeTracker::countOfReadEdge(Line input, bool newLevel) const {
    if (countsTrailingEdgesOnly(input)) return newLevel ? 0 : 1;
    return 1;
}

void ChangeTracker::countChanges(Line input, std::int64_t count) {
    if (count > 0)
        changes_[inputIndex(input)].fetch_add(static_cast<std::int32_t>(count),
                                              std::memory_order_relaxed);
}

void ChangeTracker::update(const InputSample& sample, std::vector<port_change>& changes) {
    if (!haveLevels_) takeFirstLevels(sample);
    const CountsUse counts = startCounts(sample);
    std::array<bool, kInputCount> edges{};
    for (const Line input : kInputs) {
        const std::size_t index = inputIndex(input);
        edges[index] = sample.levels[index] != lines_[index].level;
        if (counts.later && edges[index]) oweReadEdge(input, sample);
        if (counts.compare) explainCount(input, edges[index], sample, changes);
    }
    if (!counts.later) counted_.store(counts.read && !countsRefused_, std::memory_order_relaxed);
    readChanges(sample, edges, changes);
}

void ChangeTracker::takeFirstLevels(const InputSample& sample) {
    for (const Line input : kInputs) stateOf(input).level = sample.levels[inputIndex(input)];
    haveLevels_ = true;
}

ChangeTracker::CountsUse ChangeTracker::startCounts(const InputSample& sample) {
    CountsUse use;
    use.read = sample.counts.has_value() && !countsRefused_;
    // Counts not read this time keep the chain: the reads' edges are owed.
    use.later = sample.countsSkipped && haveCounts_ && !countsRefused_;
    // Counts read for the first time only say where the driver's counters
    // stand.
    use.compare = use.read && haveCounts_;
    // A look without counts breaks the chain: the next counts start afresh.
    if (!use.read && !use.later) haveCounts_ = false;
    if (use.read && !haveCounts_) {
        for (const Line input : kInputs) {
            LineState& line = stateOf(input);
            line.lastCount = (*sample.counts)[inputIndex(input)];
            line.unexplained = 0;
            line.owedSinceNs.reset();
        }
        haveCounts_ = true;
    }
    return use;
}

// An edge read while the counts were not: the next counts must include it.
void ChangeTracker::oweReadEdge(Line input, const InputSample& sample) {
    LineState& line = stateOf(input);
    line.unexplained -= countOfReadEdge(input, sample.levels[inputIndex(input)]);
    if (line.unexplained < 0 && !line.owedSinceNs) line.owedSinceNs = sample.levelsAt.monotonicNs;
}

// The driver's new count of input, less what the reads saw of it.
void ChangeTracker::explainCount(Line input, bool readEdge, const InputSample& sample,
                                 std::vector<port_change>& changes) {
    LineState& line = stateOf(input);
    const std::uint32_t count = (*sample.counts)[inputIndex(input)];
    line.unexplained += static_cast<std::uint32_t>(count - line.lastCount);  // wraps
    line.lastCount = count;
    if (readEdge) line.unexplained -= countOfReadEdge(input, sample.levels[inputIndex(input)]);
    pulsesFromCount(input, sample.countsAt, changes);
    checkCountLag(input, sample);
}

// What is left is whole pulses that no read saw, each two edges (one count
// for RI on a driver that counts only its trailing edges). An odd edge left
// over stays until a read explains it.
void ChangeTracker::pulsesFromCount(Line input, const Moment& countedAt,
                                    std::vector<port_change>& changes) {
    LineState& line = stateOf(input);
    const std::int64_t countsPerPulse = countsTrailingEdgesOnly(input) ? 1 : 2;
    const std::int64_t pulses = line.unexplained > 0 ? line.unexplained / countsPerPulse : 0;
    line.unexplained -= pulses * countsPerPulse;
    for (std::int64_t pulse = 0; pulse < pulses; ++pulse) {
        changes.push_back(change(input, !line.level, PORT_SEEN_COUNTED, countedAt));
        changes.push_back(change(input, line.level, PORT_SEEN_COUNTED, countedAt));
    }
    countChanges(input, 2 * pulses);
}

// A read edge that the counts still leave out after kCountLagNs: the driver
// does not really count, and its counts are no longer used.
void ChangeTracker::checkCountLag(Line input, const InputSample& sample) {
    LineState& line = stateOf(input);
    if (line.unexplained >= 0) {
        line.owedSinceNs.reset();
    } else if (!line.owedSinceNs) {
        line.owedSinceNs = sample.levelsAt.monotonicNs;
    } else if (sample.countsAt.monotonicNs - *line.owedSinceNs > kCountLagNs) {
        countsRefused_ = true;
    }
}

// Reads come after the counts: the levels were read after them.
void ChangeTracker::readChanges(const InputSample& sample,
                                const std::array<bool, kInputCount>& edges,
                                std::vector<port_change>& changes) {
    for (const Line input : kInputs) {
        const std::size_t index = inputIndex(input);
        if (!edges[index]) continue;
        lines_[index].level = sample.levels[index];
        changes.push_back(change(input, sample.levels[index], PORT_SEEN_READ, sample.levelsAt));
        countChanges(input, 1);
    }
}

void ChangeTracker::restart(RiCounting ri) {
    ri_ = ri;
    haveCounts_ = false;
    countsRefused_ = false;
}

std::int32_t ChangeTracker::changes(std::int32_t number) const {
    const std::optional<Line> line = lineNumbered(number);
    if (!line || !isInput(*line)) return -1;
    return changes_[inputIndex(*line)].load(std::memory_order_relaxed);
}

void ChangeTracker::reset() {
    for (auto& count : changes_) count.store(0, std::memory_order_relaxed);
}

}  // namespace port
