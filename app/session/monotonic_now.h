#pragma once

#include <chrono>
#include <cstdint>

namespace linetester {

// Nanoseconds on CLOCK_MONOTONIC (std::chrono::steady_clock): the clock the
// port library stamps its changes with.
inline std::int64_t monotonicNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace linetester
