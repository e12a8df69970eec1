#pragma once

#include <atomic>
#include <cstdint>

// What the probe preloaded into the program under test counts, in a file the
// benchmark driver maps: the driver reads it while the program runs.
struct ProbeCounters {
    std::atomic<std::uint64_t> ticks;        // Timer1Timer runs: each reads CTS once
    std::atomic<std::uint64_t> frames;       // window contents handed to the X server
    std::atomic<std::int64_t> firstFrameNs;  // CLOCK_MONOTONIC, 0 until the first frame
    std::atomic<std::int64_t> lastFrameNs;
    std::atomic<std::uint64_t> changes;        // change events the window took (NEXTCHANGE)
    std::atomic<std::uint64_t> counted;        // of them, seen through the driver's counts
    std::atomic<std::uint64_t> ctsChanges;     // of them, changes of CTS
    std::atomic<std::int64_t> lastCtsStampNs;  // the latest one's stamp (CLOCK_MONOTONIC)
};
