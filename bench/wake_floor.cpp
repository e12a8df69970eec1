/*
 * Measures how late a thread blocked on a futex runs once woken: the sleeper stamps each wake,
 * while the calling thread pauses, wakes it, waits for the new stamp and keeps the difference.
 */
#include "wake_floor.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "program_clock.h"

namespace {

long futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation, value, nullptr,
                   nullptr, 0);
}

}  // namespace

Figures wakeFloor(int changes) {
    std::atomic<std::uint32_t> number{0};
    std::atomic<std::int64_t> wokenNs{0};
    std::atomic<bool> stop{false};
    std::thread sleeper([&] {
        for (std::uint32_t seen = 0; !stop.load();) {
            // Blocks only while number still equals seen, so a change made before this call is not
            // slept through.
            futex(number, FUTEX_WAIT, seen);
            if (number.load() == seen) continue;  // woken for nothing
            wokenNs.store(timing::monotonicNs());
            seen = number.load();
        }
    });
    std::mt19937 generator(7);
    std::vector<double> floors;
    for (int change = 0; change < changes; ++change) {
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(4000, 12000)(generator)));
        const std::int64_t before = wokenNs.load(), wokeAt = timing::monotonicNs();
        number.fetch_add(1);
        futex(number, FUTEX_WAKE, INT_MAX);
        while (wokenNs.load() == before) std::this_thread::sleep_for(std::chrono::microseconds(20));
        // Nanoseconds to microseconds: a stamp 52000 ns after wokeAt gives 52.0.
        floors.push_back(static_cast<double>(wokenNs.load() - wokeAt) / 1e3);
    }
    stop.store(true);
    // Covers a sleeper that has checked stop but not yet blocked: its wait returns at once, so
    // join() can finish.
    number.fetch_add(1);
    futex(number, FUTEX_WAKE, INT_MAX);
    sleeper.join();
    return {{"wake_floor_p50_us", percentile(floors, 0.5)},
            {"wake_floor_p99_us", percentile(floors, 0.99)}};
}
