/*
 * Keeps the latest line and port changes in a ring and answers questions about any stretch of
 * them. startAt sets the levels to begin from, note adds changes, and once the ring is full each
 * new change pushes the oldest into those starting levels. levelsAt replays the changes from there
 * up to a moment; pulsesBetween uses it to seed one meter per line before feeding in the edges of
 * a range. saveHistoryAsVcd plays the same changes into a VcdFile. All of them rely on changes
 * being noted in time order.
 */
#include "timeline_history.h"

#include <algorithm>

#include "lines.h"

namespace linetester {
namespace {

std::optional<std::size_t> indexOf(std::int32_t line) {
    if (!port::lineNumbered(line)) return std::nullopt;
    return static_cast<std::size_t>(line - PORT_DTR);
}

// A level in two bits: 0 low, 1 high, 2 not known.
std::int32_t levelBits(std::int32_t level) { return level == 0 || level == 1 ? level : 2; }

// The levels a port moment leaves the lines at: an opening brings its own,
// anything else keeps them.
void takePortMoment(const port_change& change, LineLevels& levels, bool& open) {
    open = opensPort(change);
    if (change.how == kSeenOpened) levels = levelsOpenedWith(change);
}

}  // namespace

// With DTR 1, RTS 0 and TXD not known, the lowest six bits are 1 + 0 * 4 + 2 * 16 = 33, which
// levelsOpenedWith reads back as 1, 0, -1. The seven lines take 14 bits.
port_change openedMoment(const VcdStart& start) {
    std::int32_t packed = 0;
    for (std::size_t i = 0; i < start.levels.size(); ++i)
        packed |= levelBits(start.levels[i]) << (2 * i);
    return {start.realtimeNs, start.monotonicNs, 0, packed, kSeenOpened};
}

LineLevels levelsOpenedWith(const port_change& opened) {
    LineLevels levels{};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::int32_t bits = (opened.level >> (2 * i)) & 3;
        levels[i] = bits == 2 ? -1 : bits;
    }
    return levels;
}

port_change closedMoment(std::int64_t monotonicNs, std::int64_t realtimeNs) {
    return {realtimeNs, monotonicNs, 0, 0, kSeenClosed};
}

// At least one slot, because note and at take remainders by the ring's size.
TimelineHistory::TimelineHistory(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {
    start_.levels.fill(-1);
}

void TimelineHistory::startAt(const VcdStart& start, bool portOpen) {
    start_ = start;
    openAtStart_ = portOpen;
    first_ = 0;
    size_ = 0;
}

void TimelineHistory::note(const port_change& change) {
    // The oldest change is folded before its slot is used again: with three slots and first_ at 2,
    // the change in slot 2 is folded, first_ becomes 0 and the new one goes to (0 + 2) % 3 = 2.
    if (size_ == ring_.size()) {
        fold(ring_[first_]);
        first_ = (first_ + 1) % ring_.size();
        --size_;
    }
    ring_[(first_ + size_) % ring_.size()] = change;
    ++size_;
}

const port_change& TimelineHistory::at(std::size_t index) const {
    return ring_[(first_ + index) % ring_.size()];
}

// The history then starts at the change that fell out, with its level.
void TimelineHistory::fold(const port_change& oldest) {
    if (isPortMoment(oldest))
        takePortMoment(oldest, start_.levels, openAtStart_);
    else if (const auto index = indexOf(oldest.line))
        start_.levels[*index] = oldest.level ? 1 : 0;
    start_.monotonicNs = oldest.monotonic_ns;
    start_.realtimeNs = oldest.realtime_ns;
}

// A binary search, right only while stamps never decrease from oldest to newest. For stamps 10,
// 20, 20, 30 it gives 1 for 20 and 3 for 21, so callers pass a moment plus one to include the
// changes stamped at it.
std::size_t TimelineHistory::firstAtOrAfter(std::int64_t monotonicNs) const {
    std::size_t low = 0, high = size_;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (at(middle).monotonic_ns < monotonicNs)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

LineLevels levelsAt(const TimelineHistory& history, std::int64_t monotonicNs) {
    LineLevels levels = history.start().levels;
    bool open = history.openAtStart();
    const std::size_t end = history.firstAtOrAfter(monotonicNs + 1);
    for (std::size_t i = 0; i < end; ++i) {
        const port_change& change = history.at(i);
        if (isPortMoment(change))
            takePortMoment(change, levels, open);
        else if (const auto index = indexOf(change.line))
            levels[*index] = change.level ? 1 : 0;
    }
    // Done after the replay, not during it: a device that comes back needs the levels from before
    // its loss.
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (!open || !history.start().reported[i]) levels[i] = -1;
    return levels;
}

std::vector<LinePulses> pulsesBetween(const TimelineHistory& history, std::int64_t fromNs,
                                      std::int64_t toNs) {
    if (toNs < fromNs) std::swap(fromNs, toNs);
    // The levels just before fromNs, so that a change stamped fromNs itself still counts as an
    // edge in the range.
    const LineLevels before = levelsAt(history, fromNs - 1);
    std::vector<PulseMeter> meters;
    // Meters, edges and before share the index that indexOf gives, so kLines must list the lines
    // in numbering order from PORT_DTR.
    for (std::size_t i = 0; i < port::kLines.size(); ++i)
        meters.emplace_back(port::numberOf(port::kLines[i].line), before[i]);
    const std::size_t end = history.firstAtOrAfter(toNs + 1);
    std::array<bool, 7> edges{};
    for (std::size_t i = history.firstAtOrAfter(fromNs); i < end; ++i) {
        const port_change& change = history.at(i);
        const auto index = indexOf(change.line);
        if (!index || !history.start().reported[*index]) continue;
        meters[*index].note(change);
        edges[*index] = true;
    }
    std::vector<LinePulses> found;
    for (std::size_t i = 0; i < meters.size(); ++i)
        if (edges[i])
            found.push_back({meters[i].line(), meters[i].pulses(), meters[i].countedPulses(),
                             meters[i].missedEdges(), meters[i].widths(), meters[i].periods()});
    return found;
}

// An opening is written as the VCD writer writes a port opened again, with
// its levels; a close as the port's wire going to 0, as a loss. A history that starts with the port
// closed says so at its first moment.
std::string saveHistoryAsVcd(const TimelineHistory& history, const std::string& path,
                             std::int64_t endNs) {
    std::string whyNot;
    const auto file = VcdFile::open(path, &whyNot);
    if (!file) return whyNot;
    const VcdStart& start = history.start();
    bool written = file->portOpened(start);
    const auto portMoment = [&](std::int64_t atNs, bool open) {
        // VcdText::change takes PORT_SEEN_BACK alone as open, so the history's own "how" values
        // are translated here. It does not read the wall clock, hence the 0.
        return file->write({0, atNs, 0, open ? 1 : 0, open ? PORT_SEEN_BACK : PORT_SEEN_LOST});
    };
    // The header gives the port wire as 1, so a closed start has to be written right after it.
    if (!history.openAtStart()) written = written && portMoment(start.monotonicNs, false);
    const std::size_t shown = history.firstAtOrAfter(endNs + 1);
    for (std::size_t i = 0; written && i < shown; ++i) {
        const port_change& change = history.at(i);
        if (change.how == kSeenOpened) {
            VcdStart reopened = start;
            reopened.monotonicNs = change.monotonic_ns;
            reopened.levels = levelsOpenedWith(change);
            written = file->portOpened(reopened);
        } else if (change.how == kSeenClosed) {
            written = portMoment(change.monotonic_ns, false);
        } else {
            written = file->write(change);
        }
    }
    // An endNs before the history's start closes the dump at its time 0.
    written = written && file->portClosed(std::max(endNs, start.monotonicNs));
    return written ? std::string() : file->error();
}

}  // namespace linetester
