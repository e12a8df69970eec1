#pragma once

// The program's one clock, the one its tests and benchmarks time with too,
// and the one the port library and the modem-line layer stamp their changes
// with: the log's rows from the window and from the library then line up.

#include <time.h>

#include <cstdint>

namespace timing {

namespace detail {
inline std::int64_t nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
}  // namespace detail

// Nanoseconds on CLOCK_MONOTONIC: for durations and for ordering.
inline std::int64_t monotonicNs() { return detail::nanoseconds(CLOCK_MONOTONIC); }

// Nanoseconds on CLOCK_REALTIME: the wall clock, for people.
inline std::int64_t realtimeNs() { return detail::nanoseconds(CLOCK_REALTIME); }

}  // namespace timing
