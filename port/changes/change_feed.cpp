#include "change_feed.h"

namespace port {

void ChangeFeed::deviceOpened(RiCounting ri) {
    std::lock_guard lock(mutex_);
    countsKept_ = true;
    countsReadNs_.reset();
    tracker_.restart(ri);
}

// A wake that came before the last levels fed was followed by that read,
// which saw whatever woke it: what this read finds came later, and keeps the
// read's own stamp.
void ChangeFeed::stampWithWake(InputSample& sample, const std::optional<Moment>& wokenAt) {
    const std::int64_t readNs = sample.levelsAt.monotonicNs;
    if (wokenAt && wokenAt->monotonicNs > levelsReadNs_) {
        sample.countsAt = *wokenAt;
        sample.levelsAt = *wokenAt;
    }
    levelsReadNs_ = readNs;
}

// Called by read() with mutex_ held, which also covers the reused changes_ buffer.
void ChangeFeed::feed(InputSample& sample, LineBits inputs) {
    for (const Line input : kInputs) sample.levels[inputIndex(input)] = inputs & bitOf(input);
    changes_.clear();
    tracker_.update(sample, changes_);
    for (const port_change& change : changes_) queue_->push(change);
}

void ChangeFeed::push(std::int32_t line, bool level, int how) {
    push(line, level, how, Moment::now());
}

void ChangeFeed::push(std::int32_t line, bool level, int how, const Moment& at) {
    if constexpr (!kCountChanges) return;
    queue_->push({at.realtimeNs, at.monotonicNs, line, level ? 1 : 0, how});
}

void ChangeFeed::switched(std::int32_t line, bool on) { push(line, on, PORT_SEEN_SWITCHED); }
void ChangeFeed::lost() { push(0, false, PORT_SEEN_LOST); }
void ChangeFeed::back() { push(0, true, PORT_SEEN_BACK); }

}  // namespace port
