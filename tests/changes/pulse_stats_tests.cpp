// The pulse meter's figures from known changes, and the spread of known
// values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pulse_stats.h"

namespace {

using linetester::PulseMeter;
using linetester::Spread;

// Feeds a pulse meter sequences of line changes with results worked out by hand, and checks its
// pulse counts, its missed edges and the spread of its widths and periods. The table is written in
// milliseconds while the stamps and the meter's figures are in nanoseconds, so one helper scales
// the changes on the way in and another scales the expected spreads. The last test gives the
// spread function plain numbers directly.
constexpr std::int64_t kMs = 1'000'000;

port_change at(std::int64_t ms, std::int32_t line, std::int32_t level,
               std::int32_t how = PORT_SEEN_READ) {
    return {0, ms * kMs, line, level, how};
}

// Two counted changes with one stamp: a pulse no read saw.
std::vector<port_change> countedPulse(std::int64_t ms, std::int32_t line, std::int32_t from) {
    // The level before and after the pulse is from: 0 gives 1 then 0, while 1 gives 0 then 1, a
    // short gap in an active line.
    return {at(ms, line, 1 - from, PORT_SEEN_COUNTED), at(ms, line, from, PORT_SEEN_COUNTED)};
}

// A braced list cannot be an operand of +, so the table spells out the vector type where it joins
// sequences.
std::vector<port_change> operator+(std::vector<port_change> a, const std::vector<port_change>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct MeterCase {
    const char* name;
    std::int32_t startLevel;
    std::vector<port_change> changes;
    std::int64_t pulses, counted, missed;
    // Listed as count, min, mean, max, deviation; a period runs from one rise to the next.
    Spread widthsMs, periodsMs;
};

// In "three pulses" the widths 4, 6 and 5 have mean 5 and deviation sqrt((1 + 1 + 0) / 2) = 1, and
// the rises at 10, 30 and 50 give two periods of 20. With a counted pulse at 25 among timed ones,
// only the rises at 50 and 70 make a period.
const MeterCase kMeters[] = {
    {"nothing", 0, {}, 0, 0, 0, {}, {}},
    {"three pulses",
     0,
     {at(10, PORT_CTS, 1), at(14, PORT_CTS, 0), at(30, PORT_CTS, 1), at(36, PORT_CTS, 0),
      at(50, PORT_CTS, 1), at(55, PORT_CTS, 0)},
     3,
     0,
     0,
     {3, 4, 5, 6, 1},
     {2, 20, 20, 20, 0}},
    {"a line active at the start: its first fall is no pulse",
     1,
     {at(5, PORT_CTS, 0), at(10, PORT_CTS, 1), at(12, PORT_CTS, 0)},
     1,
     0,
     0,
     {1, 2, 2, 2, 0},
     {}},
    {"an unknown start level: the first rise starts a pulse",
     -1,
     {at(10, PORT_CTS, 1), at(13, PORT_CTS, 0)},
     1,
     0,
     0,
     {1, 3, 3, 3, 0},
     {}},
    {"other lines, outputs and the device are not this line's",
     0,
     {at(1, PORT_DCD, 1), at(2, PORT_RTS, 1, PORT_SEEN_SWITCHED), at(3, 0, 0, PORT_SEEN_LOST),
      at(4, PORT_DCD, 0), at(10, PORT_CTS, 1), at(12, PORT_CTS, 0)},
     1,
     0,
     0,
     {1, 2, 2, 2, 0},
     {}},
    {"a counted pulse between timed ones: seen, not timed, no period across it",
     0,
     std::vector<port_change>{at(10, PORT_CTS, 1), at(14, PORT_CTS, 0)} +
         countedPulse(25, PORT_CTS, 0) +
         std::vector<port_change>{at(50, PORT_CTS, 1), at(54, PORT_CTS, 0), at(70, PORT_CTS, 1),
                                  at(74, PORT_CTS, 0)},
     4,
     1,
     2,
     {3, 4, 4, 4, 0},
     {1, 20, 20, 20, 0}},
    {"two pulses in one count",
     0,
     countedPulse(25, PORT_DCD, 0) + countedPulse(25, PORT_DCD, 0),
     2,
     2,
     4,
     {},
     {}},
    {"a counted gap splits an active pulse into two untimed ones",
     0,
     std::vector<port_change>{at(10, PORT_DCD, 1)} + countedPulse(15, PORT_DCD, 1) +
         std::vector<port_change>{at(20, PORT_DCD, 0)},
     2,
     1,
     2,
     {},
     {}},
};

void expectSpread(const Spread& got, const Spread& wantMs) {
    EXPECT_EQ(got.count, wantMs.count);
    EXPECT_DOUBLE_EQ(got.min, wantMs.min * kMs);
    EXPECT_DOUBLE_EQ(got.mean, wantMs.mean * kMs);
    EXPECT_DOUBLE_EQ(got.max, wantMs.max * kMs);
    // The tolerance is 1 ns, since 1e-6 * kMs is 1.
    EXPECT_NEAR(got.deviation, wantMs.deviation * kMs, 1e-6 * kMs);
}

TEST(PulseMeter, CountsAndTimesThePulsesOfItsLine) {
    for (const MeterCase& c : kMeters) {
        SCOPED_TRACE(c.name);
        // The meter watches the line of the last change, so a sequence has to end with the line
        // under test; back() on an empty vector would be undefined.
        const std::int32_t line = c.changes.empty() ? PORT_CTS : c.changes.back().line;
        PulseMeter meter(line, c.startLevel);
        for (const port_change& change : c.changes) meter.note(change);
        EXPECT_EQ(meter.pulses(), c.pulses);
        EXPECT_EQ(meter.countedPulses(), c.counted);
        EXPECT_EQ(meter.missedEdges(), c.missed);
        {
            SCOPED_TRACE("widths");
            expectSpread(meter.widths(), c.widthsMs);
        }
        {
            SCOPED_TRACE("periods");
            expectSpread(meter.periods(), c.periodsMs);
        }
    }
}

// The sample's deviation (n - 1), as a pulse meter's reader expects.
TEST(Spread, OfKnownValues) {
    // The squared distances from the mean 5 add up to 32, and sqrt(32 / 7) is 2.138; dividing by n
    // = 8 would give 2.
    const Spread spread = linetester::spreadOf({2, 4, 4, 4, 5, 5, 7, 9});
    EXPECT_EQ(spread.count, 8);
    EXPECT_DOUBLE_EQ(spread.min, 2);
    EXPECT_DOUBLE_EQ(spread.mean, 5);
    EXPECT_DOUBLE_EQ(spread.max, 9);
    EXPECT_NEAR(spread.deviation, 2.138089935, 1e-9);
    EXPECT_EQ(linetester::spreadOf({}).count, 0);
    // With one value n - 1 is 0, so the deviation has to be set to 0 rather than divided out.
    EXPECT_DOUBLE_EQ(linetester::spreadOf({7}).deviation, 0);
}

}  // namespace
