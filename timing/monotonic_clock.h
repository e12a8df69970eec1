#pragma once

// The clock the tests and the benchmarks time with, the one the port library
// and the modem-line layer stamp with too.

#include <time.h>

#include <cstdint>

namespace timing {

// Nanoseconds on CLOCK_MONOTONIC.
inline std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace timing
