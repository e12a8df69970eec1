#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "change_queue.h"
#include "change_tracker.h"
#include "lines.h"

namespace port {

// Whether this build counts changes at all. The benchmarks build the library
// a second time without (PORT_WITHOUT_CHANGE_COUNTING), to measure what
// counting costs the tick: reads then only read the levels, no event is
// queued, and no thread keeps a UART counting.
#ifdef PORT_WITHOUT_CHANGE_COUNTING
inline constexpr bool kCountChanges = false;
#else
inline constexpr bool kCountChanges = true;
#endif

// A read without a wait in the driver: stamped when it was made.
struct NoWake {
    std::optional<Moment> operator()() const { return std::nullopt; }
};

// Where the library's reads of a port's inputs become change counts and
// change events. Every status read of the port goes through read(): the
// device thread makes them all, but in the benchmarks' baseline, where the
// caller's thread reads at every line read; switches, loss and return of the
// device are told here by the device thread. Events go to the queue
// NEXTCHANGE empties.
class ChangeFeed {
public:
    // The driver's counts are read at most once per countsEvery (at every
    // read with 0), the levels at every read. The counts add up in the
    // driver meanwhile, so no pulse is lost; one the reads missed is seen up
    // to countsEvery later. On a device read every millisecond this spares
    // most ticks an ioctl, which costs as much as the level read itself.
    static constexpr std::int64_t kCountsEveryNs = 10'000'000;

    explicit ChangeFeed(std::shared_ptr<ChangeQueue> queue,
                        std::int64_t countsEveryNs = kCountsEveryNs)
        : queue_(std::move(queue)), countsEveryNs_(countsEveryNs) {}

    // A device was opened, the first time or again after a loss: its counts
    // start afresh. Whether it keeps counts is learnt from its first answer.
    void deviceOpened(RiCounting ri);

    // Reads the driver's counts (while the device keeps them) and then the
    // levels, and feeds both to the tracker. readCounts(InputCounts&) and
    // readLevels(LineBits&) return 0 or the errno. Returns the levels'
    // errno; a failed read feeds nothing. With countsNow (a read the
    // driver's wait woke for) the counts are read whenever the last ones
    // were. wakeStamp() is asked once the levels are read: the stamp of the
    // last wake of the driver's wait since the last read, if any, which
    // then stamps what this read finds changed, rather than the read's end.
    template <typename ReadCounts, typename ReadLevels, typename WakeStamp = NoWake>
    int read(ReadCounts readCounts, ReadLevels readLevels, LineBits& inputs, bool countsNow = false,
             WakeStamp wakeStamp = {});

    // Makes a switch with makeSwitch() (0 or the errno) and queues it when it
    // was made. No read is fed meanwhile, so a change the switch drives comes
    // after it.
    template <typename MakeSwitch>
    int switchOutput(MakeSwitch makeSwitch, std::int32_t line, bool on);
    // DTR and RTS switched by one call: a change of each.
    template <typename MakeSwitch>
    int switchOutputs(MakeSwitch makeSwitch, bool dtr, bool rts);
    void switched(std::int32_t line, bool on);
    // The device thread's turn is done: a caller asleep on CHANGEFD wakes
    // for what it queued.
    void announce() { queue_->announce(); }
    void lost();
    void back();

    std::int32_t changes(std::int32_t line) const { return tracker_.changes(line); }
    bool counted() const { return tracker_.counted(); }
    void reset() { tracker_.reset(); }

private:
    void feed(InputSample& sample, LineBits inputs);
    void stampWithWake(InputSample& sample, const std::optional<Moment>& wokenAt);
    void push(std::int32_t line, bool level, int how);
    void push(std::int32_t line, bool level, int how, const Moment& at);

    std::shared_ptr<ChangeQueue> queue_;
    std::mutex mutex_;  // the tracker's update: in the baseline, from two threads
    ChangeTracker tracker_;
    const std::int64_t countsEveryNs_;
    bool countsKept_ = true;                    // until the driver says otherwise
    std::optional<std::int64_t> countsReadNs_;  // monotonic; none: due at the next read
    std::int64_t levelsReadNs_ = 0;             // monotonic: when the last levels fed were read
    std::vector<port_change> changes_;
};

template <typename MakeSwitch>
int ChangeFeed::switchOutput(MakeSwitch makeSwitch, std::int32_t line, bool on) {
    std::lock_guard lock(mutex_);
    const int error = makeSwitch();
    if (error == 0) switched(line, on);
    return error;
}

template <typename MakeSwitch>
int ChangeFeed::switchOutputs(MakeSwitch makeSwitch, bool dtr, bool rts) {
    std::lock_guard lock(mutex_);
    const int error = makeSwitch();
    if (error == 0) {
        // One stamp: the driver took both at once.
        const Moment at = Moment::now();
        push(PORT_DTR, dtr, PORT_SEEN_SWITCHED, at);
        push(PORT_RTS, rts, PORT_SEEN_SWITCHED, at);
    }
    return error;
}

template <typename ReadCounts, typename ReadLevels, typename WakeStamp>
int ChangeFeed::read(ReadCounts readCounts, ReadLevels readLevels, LineBits& inputs, bool countsNow,
                     WakeStamp wakeStamp) {
    if constexpr (!kCountChanges) return readLevels(inputs);
    // A read on the caller's thread (the benchmarks' baseline) while the
    // device thread is switching does not wait for it: it reads the levels
    // and leaves the feeding to the next read.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return readLevels(inputs);
    InputSample sample;
    if (countsKept_) {
        sample.countsAt = Moment::now();
        if (!countsNow && countsReadNs_ &&
            sample.countsAt.monotonicNs - *countsReadNs_ < countsEveryNs_) {
            sample.countsSkipped = true;
        } else {
            InputCounts counts{};
            if (const int error = readCounts(counts); error == 0) {
                sample.counts = counts;
                countsReadNs_ = sample.countsAt.monotonicNs;
            } else if (error == ENOTTY || error == EINVAL) {
                countsKept_ = false;  // the driver keeps none: not asked again
            }
        }
    }
    const int error = readLevels(inputs);
    if (error) return error;
    sample.levelsAt = Moment::now();
    if (!sample.counts) sample.countsAt = sample.levelsAt;
    stampWithWake(sample, wakeStamp());
    feed(sample, inputs);
    return 0;
}

}  // namespace port
