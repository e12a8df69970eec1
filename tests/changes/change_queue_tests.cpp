// The queue between the library's thread and NEXTCHANGE.
#include <gtest/gtest.h>

#include <thread>

#include "change_queue.h"

namespace {

port_change numbered(std::int64_t n) { return {n, n, PORT_CTS, static_cast<int32_t>(n % 2), 1}; }

TEST(ChangeQueue, GivesChangesOldestFirstAndThenNone) {
    port::ChangeQueue queue;
    port_change change{};
    EXPECT_FALSE(queue.pop(change));
    for (std::int64_t n = 1; n <= 3; ++n) queue.push(numbered(n));
    for (std::int64_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(queue.pop(change));
        EXPECT_EQ(change.realtime_ns, n);
    }
    EXPECT_FALSE(queue.pop(change));
}

TEST(ChangeQueue, WhenFullTheOldestGoes) {
    port::ChangeQueue queue(3);
    for (std::int64_t n = 1; n <= 5; ++n) queue.push(numbered(n));
    port_change change{};
    for (std::int64_t n = 3; n <= 5; ++n) {
        ASSERT_TRUE(queue.pop(change));
        EXPECT_EQ(change.realtime_ns, n);
    }
    EXPECT_FALSE(queue.pop(change));
}

// One thread fills, another empties, as the library's thread and the window's
// do: nothing is lost or reordered while the queue has room.
TEST(ChangeQueue, OneThreadFillsAnotherEmpties) {
    constexpr std::int64_t kChanges = 200'000;
    port::ChangeQueue queue(kChanges);
    std::jthread producer([&] {
        for (std::int64_t n = 1; n <= kChanges; ++n) queue.push(numbered(n));
    });
    std::int64_t expected = 1;
    port_change change{};
    while (expected <= kChanges) {
        if (!queue.pop(change)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(change.realtime_ns, expected);
        ++expected;
    }
}

}  // namespace
