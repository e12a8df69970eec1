// The status reader on its own, with a status read the test controls.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "status_reader.h"
#include "timing.h"

namespace port {
namespace {

using namespace std::chrono_literals;

// A device whose status the test sets, counting how often it is read.
struct FakeStatus {
    std::atomic<int> error{0};
    std::atomic<bool> cts{false};
    std::atomic<int> reads{0};
    std::atomic<bool> readAfterStop{false};
    std::atomic<bool> stopped{false};

    StatusReader::ReadStatus reader() {
        return [this](InputLines& lines) {
            if (stopped) readAfterStop = true;
            ++reads;
            lines.cts = cts;
            lines.dsr = !cts;
            return error.load();
        };
    }
};

TEST(StatusReader, FirstReadingIsThereAsSoonAsItIsMade) {
    FakeStatus device;
    device.cts = true;
    StatusReader reader(device.reader());
    InputLines lines;
    EXPECT_EQ(reader.latest(lines), 0);
    EXPECT_TRUE(lines.cts);
    EXPECT_TRUE(!lines.dsr);
}

TEST(StatusReader, ChangeIsSeenWithinAFewMilliseconds) {
    FakeStatus device;
    StatusReader reader(device.reader());
    std::vector<double> delaysMs;
    for (int change = 0; change < 40; ++change) {
        const bool level = change % 2 == 0;
        const auto start = std::chrono::steady_clock::now();
        device.cts = level;
        const bool seen = waitUntil(1s, [&] {
            InputLines lines;
            return reader.latest(lines) == 0 && lines.cts == level && lines.dsr == !level;
        });
        ASSERT_TRUE(seen) << "change " << change;
        delaysMs.push_back(millisecondsSince(start));
    }
    // One interval plus one read; the median keeps a loaded machine's
    // occasional late wake-up from failing the test.
    EXPECT_LE(median(delaysMs), 3.0);
}

// Stopping must not wait out the pause between reads, however long it has
// grown, and nothing may be read once the reader is gone.
TEST(StatusReader, StopsPromptlyAndReadsNothingAfterwards) {
    struct Case {
        const char* what;
        int error;
    };
    for (const Case& c : {Case{"steady readings", 0}, Case{"status not supported", ENOTTY}}) {
        SCOPED_TRACE(c.what);
        FakeStatus device;
        device.error = c.error;
        auto reader = std::make_unique<StatusReader>(device.reader());
        std::this_thread::sleep_for(300ms);  // long enough for the longest pause
        const auto start = std::chrono::steady_clock::now();
        reader.reset();
        EXPECT_LE(millisecondsSince(start), 20.0);
        device.stopped = true;
        std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(device.readAfterStop);
    }
}

TEST(StatusReader, DeviceGoneIsReportedAndEndsTheReading) {
    for (const int error : {EIO, ENXIO, ENODEV}) {
        SCOPED_TRACE(error);
        FakeStatus device;
        StatusReader reader(device.reader());
        device.error = error;
        InputLines lines;
        ASSERT_TRUE(waitUntil(1s, [&] { return reader.latest(lines) == error; }));
        const int readsWhenGone = device.reads;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(device.reads, readsWhenGone) << "kept reading a device that is gone";
        device.error = 0;
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(reader.latest(lines), error) << "the loss must stay until the device is closed";
    }
}

TEST(StatusReader, DeviceWithoutStatusIsNotAskedInAHotLoop) {
    FakeStatus device;
    device.error = ENOTTY;
    const double cpuBefore = processCpuMilliseconds();
    StatusReader reader(device.reader());
    std::this_thread::sleep_for(600ms);
    InputLines lines;
    EXPECT_EQ(reader.latest(lines), ENOTTY);
    // Backing off to 100 ms: 1+2+4+...+64 ms, then every 100 ms: about 13
    // reads in 600 ms; polling every millisecond would make 600.
    EXPECT_LE(device.reads, 30);
    EXPECT_LE(processCpuMilliseconds() - cpuBefore, 30.0);

    // Once the status can be read again, readings come back.
    device.error = 0;
    device.cts = true;
    ASSERT_TRUE(waitUntil(1s, [&] { return reader.latest(lines) == 0 && lines.cts; }));
    const int readsBack = device.reads;
    std::this_thread::sleep_for(100ms);
    EXPECT_GE(device.reads - readsBack, 30) << "back to a read about every millisecond";
}

}  // namespace
}  // namespace port
