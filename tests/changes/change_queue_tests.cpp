// The queue between the library's thread and NEXTCHANGE.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <string>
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

bool readable(int descriptor, int waitMs = 0) {
    pollfd watched{descriptor, POLLIN, 0};
    return poll(&watched, 1, waitMs) == 1;
}

// The wake a caller sleeps on: written by the first announcement with a
// change waiting, however many changes and announcements follow, and spent
// by the pop that finds the queue empty again.
TEST(ChangeQueue, WakesOnceForWhatIsAnnouncedAndIsSpentWhenEmptied) {
    port::ChangeQueue queue;
    const int wake = queue.wakeDescriptor();
    ASSERT_GE(wake, 0);
    queue.announce();
    EXPECT_FALSE(readable(wake)) << "written with nothing to take";
    for (std::int64_t n = 1; n <= 1000; ++n) queue.push(numbered(n));
    EXPECT_FALSE(readable(wake)) << "written before the turn was done";
    for (int turn = 0; turn < 3; ++turn) queue.announce();
    ASSERT_TRUE(readable(wake));
    port_change change{};
    for (int n = 0; n < 1000; ++n) ASSERT_TRUE(queue.pop(change));
    EXPECT_TRUE(readable(wake)) << "spent before the queue was found empty";
    EXPECT_FALSE(queue.pop(change));
    EXPECT_FALSE(readable(wake));
    queue.push(numbered(1));
    queue.announce();
    EXPECT_TRUE(readable(wake));
    eventfd_t writes = 0;
    ASSERT_EQ(eventfd_read(wake, &writes), 0);
    EXPECT_EQ(writes, 1u);
}

// A taker that sleeps on the wake between emptyings never sleeps while an
// announced change waits: one announced as the queue is found empty either
// comes with that pop or leaves the wake written. The race is narrow, so the
// run is repeated.
TEST(ChangeQueue, ATakerSleepingOnTheWakeMissesNoChange) {
    constexpr std::int64_t kChanges = 100'000;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        port::ChangeQueue queue(kChanges);
        std::jthread producer([&] {
            // Turns of one to three changes, each announced as the
            // library's thread announces its turn.
            for (std::int64_t n = 1; n <= kChanges; ++n) {
                queue.push(numbered(n));
                if (n % 3 == 0 || n == kChanges) queue.announce();
                if (n % 7 == 0) std::this_thread::yield();
            }
        });
        std::int64_t expected = 1;
        port_change change{};
        while (expected <= kChanges) {
            while (queue.pop(change)) {
                ASSERT_EQ(change.realtime_ns, expected);
                ++expected;
            }
            if (expected > kChanges) break;
            ASSERT_TRUE(readable(queue.wakeDescriptor(), 2000))
                << "change " << expected << " waits, but the wake was spent";
        }
        EXPECT_FALSE(queue.pop(change));
        EXPECT_FALSE(readable(queue.wakeDescriptor())) << "written with nothing to take";
    }
}

}  // namespace
