// The feed between a device's reads and NEXTCHANGE's queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "change_feed.h"
#include "program_clock.h"

namespace {

using port::ChangeFeed;
using port::ChangeQueue;
using port::Line;
using port::LineBits;

// A device whose counts and levels the test sets, counting how often each is
// asked for.
struct FakeDevice {
    // 0 means the call succeeds; anything else is handed to the feed as the errno of that call.
    int countsError = 0;
    int levelsError = 0;
    // Running totals as a driver keeps them, not differences: a test that adds a CTS edge must
    // repeat the DCD total reached before.
    std::array<std::uint32_t, 4> counts{};  // CTS, DCD, DSR, RI
    LineBits inputs = 0;
    int countReads = 0;
    int levelReads = 0;

    // One whole read as the device thread would make it; returns the feed's verdict. Both
    // callbacks fill in their values even when they report an error, so the feed has to go by the
    // error alone.
    int read(ChangeFeed& feed) {
        LineBits read = 0;
        return feed.read(
            [&](std::array<std::uint32_t, 4>& out) {
                ++countReads;
                out = counts;
                return countsError;
            },
            [&](LineBits& out) {
                ++levelReads;
                out = inputs;
                return levelsError;
            },
            read);
    }
};

// Takes the changes oldest first and leaves the queue empty, so a second drain shows only what was
// queued since.
std::vector<port_change> drain(ChangeQueue& queue) {
    std::vector<port_change> changes;
    for (port_change change{}; queue.pop(change);) changes.push_back(change);
    return changes;
}

TEST(ChangeFeed, ReadsCountsThenLevelsAndQueuesWhatTheyShow) {
    auto queue = std::make_shared<ChangeQueue>();
    ChangeFeed feed(queue, 0);  // the counts at every read
    FakeDevice device;
    feed.deviceOpened(port::RiCounting::EveryEdge);
    // The first read, all zeros, gives the later ones something to compare with and must queue
    // nothing itself: the three changes expected below all come from the two reads that follow.
    ASSERT_EQ(device.read(feed), 0);
    // Two more edges while the level still reads off can only be on and off again between two
    // reads, so they are queued as two counted changes, level 1 and then 0.
    device.counts = {0, 2, 0, 0};  // a pulse on DCD
    ASSERT_EQ(device.read(feed), 0);
    // Here the count and the level tell of the same edge. It must be queued once, as read, and not
    // a second time as counted.
    device.counts = {1, 2, 0, 0};
    device.inputs |= port::bitOf(Line::Cts);
    ASSERT_EQ(device.read(feed), 0);

    const auto changes = drain(*queue);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].line, PORT_DCD);
    EXPECT_EQ(changes[0].how, PORT_SEEN_COUNTED);
    EXPECT_EQ(changes[0].level, 1);
    EXPECT_EQ(changes[1].level, 0);
    EXPECT_EQ(changes[2].line, PORT_CTS);
    EXPECT_EQ(changes[2].how, PORT_SEEN_READ);
    EXPECT_LE(changes[0].monotonic_ns, changes[2].monotonic_ns);
    EXPECT_TRUE(feed.counted());
    EXPECT_EQ(feed.changes(PORT_DCD), 2);
    EXPECT_EQ(feed.changes(PORT_CTS), 1);
}

// Reads a millisecond apart ask for the counts once per period; an edge read
// in between is explained by the next counts, and a pulse no read saw is
// still caught there.
TEST(ChangeFeed, CountsAreReadOncePerPeriodAndMissNothingMeanwhile) {
    auto queue = std::make_shared<ChangeQueue>();
    constexpr std::int64_t kPeriodNs = 20'000'000;
    ChangeFeed feed(queue, kPeriodNs);
    FakeDevice device;
    feed.deviceOpened(port::RiCounting::EveryEdge);
    // Goes by elapsed time, not by a number of reads, because a sleep of 1 ms can last longer;
    // returns how many reads fitted in. The check inside is an EXPECT since a fatal assertion
    // needs a function returning void.
    const auto readFor = [&](std::int64_t ns) {
        const std::int64_t start = timing::monotonicNs();
        int reads = 0;
        do {
            EXPECT_EQ(device.read(feed), 0);
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (timing::monotonicNs() - start < ns);
        return reads;
    };
    ASSERT_EQ(device.read(feed), 0);
    // The counts are asked for at the very first read, which starts the first period.
    ASSERT_EQ(device.countReads, 1);
    // Set just after a count read, so for most of a period only the levels can show anything: CTS
    // is seen there, the DCD pulse is not.
    device.counts = {1, 2, 0, 0};  // CTS goes on (read too), DCD pulses
    device.inputs |= port::bitOf(Line::Cts);
    const int reads = readFor(3 * kPeriodNs);
    std::printf("%d reads in three periods, %d count reads\n", reads + 1, device.countReads);
    // The levels are read every time, whatever the period; the one added is the read before the
    // loop.
    EXPECT_EQ(device.levelReads, reads + 1);
    // Count reads fall at about 0, 20, 40 and 60 ms, so four are expected, with one either way
    // allowed for timing.
    EXPECT_GE(device.countReads, 3);
    EXPECT_LE(device.countReads, 5);  // a loaded machine may stretch a read

    const auto changes = drain(*queue);
    // CTS comes first because a level read finds it within about a millisecond, while DCD waits
    // for the next counts. A fourth change would mean that the CTS count was queued on top of the
    // edge already read.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ((std::array<int, 3>{changes[0].line, changes[0].level, changes[0].how}),
              (std::array<int, 3>{PORT_CTS, 1, PORT_SEEN_READ}));
    EXPECT_EQ((std::array<int, 3>{changes[1].line, changes[1].level, changes[1].how}),
              (std::array<int, 3>{PORT_DCD, 1, PORT_SEEN_COUNTED}));
    EXPECT_EQ((std::array<int, 3>{changes[2].line, changes[2].level, changes[2].how}),
              (std::array<int, 3>{PORT_DCD, 0, PORT_SEEN_COUNTED}));
    EXPECT_TRUE(feed.counted());
    EXPECT_EQ(feed.changes(PORT_CTS), 1);
    EXPECT_EQ(feed.changes(PORT_DCD), 2);
}

TEST(ChangeFeed, ADriverWithoutCountsIsNotAskedAgainUntilTheNextOpen) {
    auto queue = std::make_shared<ChangeQueue>();
    ChangeFeed feed(queue);
    FakeDevice device;
    // What ioctl gives when a driver does not know the request. The reads still succeed, on the
    // levels alone.
    device.countsError = ENOTTY;
    feed.deviceOpened(port::RiCounting::EveryEdge);
    for (int i = 0; i < 5; ++i) {
        // DSR reads off, on, off, on, off: five reads with four changes between them.
        device.inputs = i % 2 ? port::bitOf(Line::Dsr) : 0;
        ASSERT_EQ(device.read(feed), 0);
    }
    EXPECT_EQ(device.countReads, 1);
    EXPECT_EQ(device.levelReads, 5);
    EXPECT_FALSE(feed.counted());
    EXPECT_EQ(feed.changes(PORT_DSR), 4);
    EXPECT_EQ(drain(*queue).size(), 4u);

    // The driver now has counts, but only a new open makes the feed ask again, which raises the
    // count reads from 1 to 2.
    device.countsError = 0;
    feed.deviceOpened(port::RiCounting::EveryEdge);
    ASSERT_EQ(device.read(feed), 0);
    EXPECT_EQ(device.countReads, 2);
    EXPECT_TRUE(feed.counted());
}

TEST(ChangeFeed, AFailedReadFeedsNothing) {
    auto queue = std::make_shared<ChangeQueue>();
    ChangeFeed feed(queue);
    FakeDevice device;
    feed.deviceOpened(port::RiCounting::EveryEdge);
    ASSERT_EQ(device.read(feed), 0);
    // Both the level and the totals change along with the errors, so a feed that used the values
    // of a failed read would queue something here.
    device.inputs |= port::bitOf(Line::Cts);
    device.counts = {5, 5, 5, 5};
    device.levelsError = EIO;
    device.countsError = EIO;
    EXPECT_EQ(device.read(feed), EIO);
    EXPECT_TRUE(drain(*queue).empty());
    EXPECT_EQ(feed.changes(PORT_CTS), 0);
}

// Calls the feed directly, without a device, to check the order and the contents of what is
// queued.
TEST(ChangeFeed, SwitchesLossAndReturnAreQueuedInOrder) {
    auto queue = std::make_shared<ChangeQueue>();
    ChangeFeed feed(queue);
    feed.switched(PORT_DTR, true);
    feed.switched(PORT_TXD, false);
    feed.lost();
    feed.back();
    const auto changes = drain(*queue);
    ASSERT_EQ(changes.size(), 4u);
    // Each entry is line, level, how. Loss and return concern the whole port, so their line is 0
    // and the level tells gone (0) from back (1). TXD off is queued although no TXD on came before
    // it.
    const std::array<std::array<int, 3>, 4> expected = {{{PORT_DTR, 1, PORT_SEEN_SWITCHED},
                                                         {PORT_TXD, 0, PORT_SEEN_SWITCHED},
                                                         {0, 0, PORT_SEEN_LOST},
                                                         {0, 1, PORT_SEEN_BACK}}};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ((std::array<int, 3>{changes[i].line, changes[i].level, changes[i].how}),
                  expected[i]);
        EXPECT_GT(changes[i].realtime_ns, 0);
        // Order is checked on the monotonic clock only, since the wall clock can be set back;
        // equal stamps are allowed for changes queued in quick succession.
        if (i > 0) {
            EXPECT_GE(changes[i].monotonic_ns, changes[i - 1].monotonic_ns);
        }
    }
}

}  // namespace
