#include "pulse_stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace linetester {

Spread spreadOf(const std::vector<std::int64_t>& values) {
    Spread spread;
    spread.count = static_cast<std::int64_t>(values.size());
    if (values.empty()) return spread;
    const auto [min, max] = std::minmax_element(values.begin(), values.end());
    spread.min = static_cast<double>(*min);
    spread.max = static_cast<double>(*max);
    spread.mean =
        std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    if (values.size() < 2) return spread;
    double squares = 0;
    for (const std::int64_t value : values)
        squares +=
            (static_cast<double>(value) - spread.mean) * (static_cast<double>(value) - spread.mean);
    spread.deviation = std::sqrt(squares / static_cast<double>(values.size() - 1));
    return spread;
}

PulseMeter::PulseMeter(std::int32_t line, std::int32_t level) : line_(line), level_(level) {}

void PulseMeter::note(const port_change& change) {
    if (change.line != line_) return;
    if (change.how == PORT_SEEN_COUNTED) return counted(change);
    const std::int32_t level = change.level ? 1 : 0;
    if (level == level_) return;
    level_ = level;
    if (level == 1)
        rise(change.monotonic_ns);
    else
        fall(change.monotonic_ns);
}

void PulseMeter::rise(std::int64_t atNs) {
    if (lastRiseNs_) periods_.push_back(atNs - *lastRiseNs_);
    riseNs_ = atNs;
    lastRiseNs_ = atNs;
    countedGapInPulse_ = false;
}

void PulseMeter::fall(std::int64_t atNs) {
    if (!riseNs_) return;  // the line was active when the meter started
    ++pulses_;
    if (!countedGapInPulse_) widths_.push_back(atNs - *riseNs_);
    riseNs_.reset();
}

// The library gives a pulse no read saw as two counted changes with one
// stamp: the level reached, then the level returned to. From 0 that is a
// whole pulse; from 1 it is a gap that splits the open pulse in two, so that
// one is untimed and its second half starts another pulse.
void PulseMeter::counted(const port_change& change) {
    ++missedEdges_;
    const bool second = change.monotonic_ns == countedStampNs_;
    countedStampNs_ = second ? -1 : change.monotonic_ns;
    if (!second) return;
    ++pulses_;
    ++countedPulses_;
    lastRiseNs_.reset();
    if (level_ == 1) countedGapInPulse_ = true;
}

}  // namespace linetester
