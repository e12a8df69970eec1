#pragma once

#include <cstdint>

namespace port {

// CLOCK_MONOTONIC in nanoseconds: for durations and for ordering.
std::int64_t monotonicNs();

// One moment on both clocks: the wall clock for people, the monotonic one for
// durations.
struct Moment {
    std::int64_t realtimeNs = 0;
    std::int64_t monotonicNs = 0;

    static Moment now();
};

}  // namespace port
