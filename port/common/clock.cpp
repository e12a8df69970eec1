/*
 * Reads the system clocks through one helper that joins seconds and nanoseconds.
 */
#include "clock.h"

#include <time.h>

namespace port {
namespace {

std::int64_t nanoseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    // Widened before the multiplication, so a 32-bit tv_sec does not overflow.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::int64_t monotonicNs() { return nanoseconds(CLOCK_MONOTONIC); }

Moment Moment::now() { return {nanoseconds(CLOCK_REALTIME), nanoseconds(CLOCK_MONOTONIC)}; }

}  // namespace port
