// The inputs watched by sleeping in the driver, through the library's C
// functions, on a pty that the fakemodem layer (preloaded by CTest) makes a
// driver whose TIOCMIWAIT wakes the moment an input changes
// (FAKEMODEM_EVENTS) and whose counts the test keeps. Every status read costs
// 2 ms, as a USB adapter's can: a change stamped when it was read, rather
// than when the wait woke, is then at least that late.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_wakeups.h"
#include "fake_modem.h"
#include "port.h"
#include "pty_plug.h"
#include "scratch_lock_dir.h"
#include "timing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kSettings[] = "COM1:9600,N,8,1";
constexpr int kStatusReadMicroseconds = 2000;

// Made in main(), before the layer's first call reads its environment.
testsupport::FakeModem* modem = nullptr;
testsupport::PtyPlug* pty = nullptr;

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The library's threads that watch a device, by name.
int threadsNamed(const std::string& wanted) {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        count += name == wanted;
    }
    return count;
}

using testsupport::deviceWakeups;

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// The changes of CTS taken so far, the others dropped.
std::vector<port_change> takeCtsChanges() {
    std::vector<port_change> changes;
    for (port_change change{}; NEXTCHANGE(&change);)
        if (change.line == PORT_CTS) changes.push_back(change);
    return changes;
}

class EventsOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pty->plugged()) pty->plug();
        modem->setInputs(0);
        ASSERT_EQ(OPENCOM(kSettings), 1);
        ASSERT_TRUE(waitUntil(1s, [] { return threadsNamed("port-wait") == 1; }))
            << "the driver's wait is not watching the inputs";
        std::this_thread::sleep_for(30ms);  // past the reads after the open
        takeCtsChanges();
    }
    void TearDown() override { CLOSECOM(); }
};

// At steady inputs the device thread and the wait sleep: no read schedule.
TEST_F(EventsOnPty, SteadyInputsLetTheDeviceSleep) {
    const long before = deviceWakeups();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double perSecond =
        static_cast<double>(deviceWakeups() - before) / (millisecondsSince(start) / 1e3);
    std::cout << "device wake-ups at steady inputs: " << perSecond << "/s\n";
    EXPECT_LE(perSecond, 10.0);
}

// Each change carries the moment the wait woke, not the end of the 2 ms
// read that followed; the levels and counts arrive with it.
TEST_F(EventsOnPty, ChangesAreStampedWhenTheWaitWakes) {
    std::vector<double> errorsUs;
    std::mt19937 random(7);
    for (int change = 0; change < 100; ++change) {
        const bool on = change % 2 == 0;
        const std::int64_t made = monotonicNs();
        modem->setInputs(on ? TIOCM_CTS : 0);
        std::vector<port_change> seen;
        ASSERT_TRUE(waitUntil(1s,
                              [&] {
                                  for (const port_change& each : takeCtsChanges())
                                      seen.push_back(each);
                                  return !seen.empty();
                              }))
            << "change " << change << " never arrived";
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].level, on ? 1 : 0);
        EXPECT_EQ(seen[0].how, PORT_SEEN_READ);
        errorsUs.push_back(static_cast<double>(seen[0].monotonic_ns - made) / 1e3);
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + random() % 5000));
    }
    EXPECT_EQ(CHANGES(PORT_CTS), 100);
    EXPECT_EQ(CHANGESCOUNTED(), 1);
    const double p50 = percentile(errorsUs, 0.5), p99 = percentile(errorsUs, 0.99);
    std::cout << "stamp - change: p50 " << p50 << " us, p99 " << p99 << " us\n";
    EXPECT_GE(percentile(errorsUs, 0.0), 0.0) << "a change stamped before it was made";
    EXPECT_LT(p50, 1000.0 * kSlowdown) << "stamped after the 2 ms read, not at the wake";
}

// A change made while the port opens, at any moment of it (before the first
// reading, between it and the wait, after): the port ends up reading it.
TEST_F(EventsOnPty, AChangeDuringTheOpenIsSeen) {
    CLOSECOM();
    for (int round = 0; round < 20; ++round) {
        modem->setInputs(0);
        std::thread changer([round] {
            std::this_thread::sleep_for(std::chrono::microseconds(round * 500));
            modem->setInputs(TIOCM_CTS);
        });
        ASSERT_EQ(OPENCOM(kSettings), 1);
        changer.join();
        EXPECT_TRUE(waitUntil(200ms, [] { return CTS() == 1; }))
            << "round " << round << ": the change made during the open was never seen";
        CLOSECOM();
    }
    ASSERT_EQ(OPENCOM(kSettings), 1);
}

// Closing wakes the wait and ends both threads at once, even while the
// inputs change under it.
TEST_F(EventsOnPty, ACloseDuringChangesIsQuick) {
    std::atomic<bool> changing{true};
    std::thread changer([&] {
        for (std::uint32_t on = 1; changing.load(); on ^= 1) {
            modem->setInputs(on ? TIOCM_CTS : 0);
            std::this_thread::sleep_for(200us);
        }
    });
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    CLOSECOM();
    const double closeMs = millisecondsSince(start);
    changing.store(false);
    changer.join();
    std::cout << "close during changes: " << closeMs << " ms\n";
    EXPECT_LE(closeMs, 20.0 * kSlowdown);
    EXPECT_EQ(threadsNamed("port-wait"), 0);
    EXPECT_EQ(threadsNamed("port-device"), 0);
}

// A device pulled while the wait sleeps is seen lost at once, and the one
// plugged back in is watched again.
TEST_F(EventsOnPty, ADeviceLostWhileWaitingIsSeenAndWatchedAgainWhenBack) {
    modem->setInputs(TIOCM_CTS);
    ASSERT_TRUE(waitUntil(1s, [] { return CTS() == 1; }));
    std::this_thread::sleep_for(50ms);  // asleep in the wait
    const auto pulled = std::chrono::steady_clock::now();
    pty->pull();
    ASSERT_TRUE(waitUntil(1s, [] { return PORTSTATE() == PORT_LOST; }));
    const double lostMs = millisecondsSince(pulled);
    std::cout << "pulled adapter seen lost after " << lostMs << " ms\n";
    EXPECT_LE(lostMs, 100.0);
    EXPECT_EQ(CTS(), -1);
    EXPECT_TRUE(waitUntil(1s, [] { return threadsNamed("port-wait") == 0; }));

    pty->plug();
    ASSERT_TRUE(waitUntil(2s, [] { return PORTSTATE() == PORT_OPEN; }));
    EXPECT_TRUE(waitUntil(1s, [] { return threadsNamed("port-wait") == 1; }));
    EXPECT_TRUE(waitUntil(1s, [] { return CTS() == 1; }));
    std::this_thread::sleep_for(30ms);
    takeCtsChanges();
    modem->setInputs(0);
    EXPECT_TRUE(waitUntil(1s, [] { return CTS() == 0; })) << "the device back is not watched";
}

// CTS toggled at 10 kHz for a second: the caller ticks every millisecond
// throughout, the count is exact, and the changes taken are exactly the
// edges made, alternating, in the order of their stamps.
TEST_F(EventsOnPty, AFloodOfChangesLosesAndInventsNothing) {
    constexpr int kEdges = 10'000;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const std::int64_t start = monotonicNs();
        for (int edge = 1; edge <= kEdges; ++edge) {
            while (monotonicNs() < start + edge * 100'000) {
            }
            modem->setInputs(edge % 2 ? TIOCM_CTS : 0);
        }
        flooding.store(false);
    });
    std::vector<port_change> changes;
    double longestTickMs = 0;
    auto tick = std::chrono::steady_clock::now();
    const auto ticking = [&] {
        CTS();
        DSR();
        for (const port_change& each : takeCtsChanges()) changes.push_back(each);
        longestTickMs = std::max(longestTickMs, millisecondsSince(tick));
        tick = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1ms);
    };
    while (flooding.load()) ticking();
    flood.join();
    const auto settled = std::chrono::steady_clock::now();
    while (millisecondsSince(settled) < 100) ticking();

    std::cout << changes.size() << " changes taken, the longest tick " << longestTickMs << " ms\n";
    EXPECT_EQ(CHANGES(PORT_CTS), kEdges);
    ASSERT_EQ(changes.size(), static_cast<std::size_t>(kEdges));
    int outOfStep = 0, outOfOrder = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        outOfStep += changes[i].level != static_cast<int>((i + 1) % 2);
        if (i > 0) outOfOrder += changes[i].monotonic_ns < changes[i - 1].monotonic_ns;
    }
    EXPECT_EQ(outOfStep, 0) << "levels that do not alternate: a change lost or invented";
    EXPECT_EQ(outOfOrder, 0) << "stamps that go back in time";
    EXPECT_EQ(CTS(), 0);
    EXPECT_LE(longestTickMs, 50.0 * kSlowdown) << "the caller's ticks stalled";
}

}  // namespace

int main(int argc, char** argv) {
    // The layer reads its environment and maps its files at its first call,
    // which must find them there: written here with std::ofstream, which
    // opens below the layer, inside libc, before anything calls it.
    testsupport::TempDir directory;
    const std::string device = directory.file("ttyCOM1");
    const std::pair<const char*, std::size_t> files[] = {{"fakemodem.state", 12},
                                                         {"fakemodem.counts", 16}};
    for (const auto& [name, size] : files)
        std::ofstream(directory.file(name), std::ios::binary)
            .write(std::string(size, '\0').data(), static_cast<std::streamsize>(size));
    ::setenv("FAKEMODEM_DEVICE", device.c_str(), 1);
    ::setenv("FAKEMODEM_STATE", directory.file("fakemodem.state").c_str(), 1);
    ::setenv("FAKEMODEM_COUNTS", directory.file("fakemodem.counts").c_str(), 1);
    ::setenv("FAKEMODEM_EVENTS", "1", 1);
    ::setenv("FAKEMODEM_STATUS_DELAY_US", std::to_string(kStatusReadMicroseconds).c_str(), 1);
    ::setenv("PORT_COM1", device.c_str(), 1);
    testsupport::FakeModem layer(directory.path(), testsupport::EdgeCounts::Kept,
                                 testsupport::InputEvents::Woken);
    testsupport::PtyPlug plug(device);
    modem = &layer;
    pty = &plug;

    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new testsupport::ScratchLockDir);
    return RUN_ALL_TESTS();
}
