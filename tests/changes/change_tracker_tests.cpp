// The change tracker on made-up samples: what each sequence of counts and
// levels must come out as.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "change_tracker.h"

namespace {

using port::ChangeTracker;
using port::InputSample;
using port::RiCounting;

// Off and on, named so that a row of levels in the table reads like a picture: {X, _, _, _} is CTS
// on and the rest off.
constexpr bool _ = false;
constexpr bool X = true;

// One look at the device at t milliseconds: the counts are read at t, the
// levels 200 µs later. Counts and levels in the order CTS, DCD, DSR, RI.
struct Look {
    // Nothing here with countsSkipped false means that the driver gave no counts. The counts are
    // unsigned and wrap: from 0xffffffff to 1 is a difference of 2.
    std::optional<std::array<std::uint32_t, 4>> counts;
    std::array<bool, 4> levels;
    std::int64_t ms;
    bool countsSkipped = false;  // kept, but not read at this look
};

// The fixed 200 µs between the two stamps shows in the results which reading a change was stamped
// with: at 1 ms a counted change says 1000 and a read one 1200. The clocks start far apart, so
// mixing them up would show as well.
InputSample sampleOf(const Look& look) {
    InputSample sample;
    sample.counts = look.counts;
    sample.countsSkipped = look.countsSkipped;
    sample.countsAt = {1'700'000'000'000'000'000 + look.ms * 1'000'000, look.ms * 1'000'000};
    sample.levels = look.levels;
    sample.levelsAt = {sample.countsAt.realtimeNs + 200'000, sample.countsAt.monotonicNs + 200'000};
    return sample;
}

// "DCD 1 counted 5000": line, new level, how, monotonic microseconds.
std::string describe(const port_change& change) {
    // Indexed by the numeric values of the PORT_ constants, so the order must follow theirs; entry
    // 0 is empty, as no line or way of seeing is expected to be 0 here.
    static const char* const kLines[] = {"", "DTR", "RTS", "TXD", "CTS", "DCD", "DSR", "RI"};
    static const char* const kHow[] = {"", "read", "counted", "switched", "lost", "back"};
    return std::string(kLines[change.line]) + ' ' + std::to_string(change.level) + ' ' +
           kHow[change.how] + ' ' + std::to_string(change.monotonic_ns / 1000);
}

struct TrackerCase {
    const char* name;
    RiCounting ri;
    // The first look gives the starting levels and counts and yields no change by itself.
    std::vector<Look> looks;
    std::vector<std::string> changes;    // every change, in order
    std::array<std::int32_t, 4> counts;  // CHANGES of CTS, DCD, DSR, RI afterwards
    // False once a look has no counts without being marked as skipped, or once the counts have
    // lagged a read edge by more than a second.
    bool counted;                        // CHANGESCOUNTED afterwards
};

using Counts = std::array<std::uint32_t, 4>;
constexpr auto kEvery = RiCounting::EveryEdge;
// Affects RI alone; the other lines still count both edges.
constexpr auto kTrailing = RiCounting::TrailingEdges;

// Each case sets the counted edges against those the reads saw, and what is left over becomes
// pulses. Three CTS counts with a read from off to on leave two: on and off at 1000, then the read
// at 1200. A single leftover is held until a read explains it. With trailing edges, RI going from
// 1 to 3 while read as on gives two whole pulses and the read edge, five changes; the two from the
// look before make 7.
const TrackerCase kCases[] = {
    {"the first look only says where the lines are",
     kEvery,
     {{Counts{7, 3, 9, 1}, {X, _, X, _}, 0}, {Counts{7, 3, 9, 1}, {X, _, X, _}, 1}},
     {},
     {0, 0, 0, 0},
     true},
    {"edges that the reads saw and the driver counted",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {Counts{1, 0, 0, 0}, {X, _, _, _}, 1},
      {Counts{1, 1, 1, 0}, {X, X, X, _}, 2},
      {Counts{2, 1, 1, 0}, {_, X, X, _}, 3}},
     {"CTS 1 read 1200", "DCD 1 read 2200", "DSR 1 read 2200", "CTS 0 read 3200"},
     {2, 1, 1, 0},
     true},
    {"a pulse between two reads is two counted changes stamped at the count",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0}, {Counts{0, 2, 0, 0}, {_, _, _, _}, 1}},
     {"DCD 1 counted 1000", "DCD 0 counted 1000"},
     {0, 2, 0, 0},
     true},
    {"a pulse on a line that is on goes off and back on",
     kEvery,
     {{Counts{0, 0, 0, 0}, {X, _, _, _}, 0}, {Counts{2, 0, 0, 0}, {X, _, _, _}, 1}},
     {"CTS 0 counted 1000", "CTS 1 counted 1000"},
     {2, 0, 0, 0},
     true},
    {"two pulses between two reads",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0}, {Counts{0, 0, 4, 0}, {_, _, _, _}, 1}},
     {"DSR 1 counted 1000", "DSR 0 counted 1000", "DSR 1 counted 1000", "DSR 0 counted 1000"},
     {0, 0, 4, 0},
     true},
    {"an edge between reading the counts and the levels is carried, not a pulse",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {Counts{0, 0, 0, 0}, {X, _, _, _}, 1},
      {Counts{1, 0, 0, 0}, {X, _, _, _}, 2},
      {Counts{1, 0, 0, 0}, {X, _, _, _}, 3}},
     {"CTS 1 read 1200"},
     {1, 0, 0, 0},
     true},
    {"a count that lags several read edges (a USB adapter's status packets)",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {Counts{0, 0, 0, 0}, {X, _, _, _}, 1},
      {Counts{0, 0, 0, 0}, {_, _, _, _}, 2},
      {Counts{2, 0, 0, 0}, {_, _, _, _}, 18}},
     {"CTS 1 read 1200", "CTS 0 read 2200"},
     {2, 0, 0, 0},
     true},
    {"a pulse before an edge the read saw: the pulse first, then the read",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0}, {Counts{3, 0, 0, 0}, {X, _, _, _}, 1}},
     {"CTS 1 counted 1000", "CTS 0 counted 1000", "CTS 1 read 1200"},
     {3, 0, 0, 0},
     true},
    {"counted changes of every line come before the reads of the same look",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0}, {Counts{1, 0, 0, 2}, {X, _, _, _}, 1}},
     {"RI 1 counted 1000", "RI 0 counted 1000", "CTS 1 read 1200"},
     {1, 0, 0, 2},
     true},
    {"a single count the reads do not explain waits for one",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {Counts{1, 0, 0, 0}, {_, _, _, _}, 1},
      {Counts{1, 0, 0, 0}, {_, _, _, _}, 2},
      {Counts{1, 0, 0, 0}, {X, _, _, _}, 3}},
     {"CTS 1 read 3200"},
     {1, 0, 0, 0},
     true},
    {"counts read less often than the levels: the next counts explain the edges read between",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {std::nullopt, {X, _, _, _}, 1, true},
      {std::nullopt, {X, _, X, _}, 2, true},
      {Counts{1, 2, 1, 0}, {X, _, X, _}, 10}},
     {"CTS 1 read 1200", "DSR 1 read 2200", "DCD 1 counted 10000", "DCD 0 counted 10000"},
     {1, 2, 1, 0},
     true},
    {"an edge read while the counts were not read, then counted: no pulse",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {std::nullopt, {X, _, _, _}, 1, true},
      {std::nullopt, {_, _, _, _}, 2, true},
      {Counts{2, 0, 0, 0}, {_, _, _, _}, 10}},
     {"CTS 1 read 1200", "CTS 0 read 2200"},
     {2, 0, 0, 0},
     true},
    {"the driver's counters wrap around",
     kEvery,
     {{Counts{0xffffffffu, 0, 0, 0}, {_, _, _, _}, 0}, {Counts{1, 0, 0, 0}, {_, _, _, _}, 1}},
     {"CTS 1 counted 1000", "CTS 0 counted 1000"},
     {2, 0, 0, 0},
     true},
    {"RI on the 8250: the leading edge is not counted, the trailing one is",
     kTrailing,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {Counts{0, 0, 0, 0}, {_, _, _, X}, 1},
      {Counts{0, 0, 0, 1}, {_, _, _, _}, 2},
      {Counts{0, 0, 0, 1}, {_, _, _, _}, 3}},
     {"RI 1 read 1200", "RI 0 read 2200"},
     {0, 0, 0, 2},
     true},
    {"RI on the 8250: each count beyond the trailing edges read is one whole pulse",
     kTrailing,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {Counts{0, 0, 0, 1}, {_, _, _, _}, 1},
      {Counts{0, 0, 0, 3}, {_, _, _, X}, 2}},
     {"RI 1 counted 1000", "RI 0 counted 1000", "RI 1 counted 2000", "RI 0 counted 2000",
      "RI 1 counted 2000", "RI 0 counted 2000", "RI 1 read 2200"},
     {0, 0, 0, 7},
     true},
    {"RI on the 8250: a trailing edge between counts and levels is carried",
     kTrailing,
     {{Counts{0, 0, 0, 0}, {_, _, _, X}, 0},
      {Counts{0, 0, 0, 0}, {_, _, _, _}, 1},
      {Counts{0, 0, 0, 1}, {_, _, _, _}, 2}},
     {"RI 0 read 1200"},
     {0, 0, 0, 1},
     true},
    {"only RI counts by trailing edges: CTS on the 8250 counts every edge",
     kTrailing,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0}, {Counts{1, 0, 0, 0}, {_, _, _, _}, 1}},
     {},
     {0, 0, 0, 0},
     true},
    {"a driver without counts: the reads alone",
     kEvery,
     {{std::nullopt, {_, _, _, _}, 0},
      {std::nullopt, {X, _, _, X}, 1},
      {std::nullopt, {X, _, _, _}, 2}},
     {"CTS 1 read 1200", "RI 1 read 1200", "RI 0 read 2200"},
     {1, 0, 0, 2},
     false},
    {"counts that stop coming: the reads alone from then on",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {Counts{0, 0, 0, 0}, {X, _, _, _}, 1},
      {std::nullopt, {_, _, _, _}, 2}},
     {"CTS 1 read 1200", "CTS 0 read 2200"},
     {2, 0, 0, 0},
     false},
    {"counts that lag a read edge by more than a second are not kept",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {Counts{0, 0, 0, 0}, {X, _, _, _}, 1},
      {Counts{0, 0, 0, 0}, {X, _, _, _}, 900},
      {Counts{0, 0, 0, 0}, {X, _, _, _}, 1300},
      {Counts{0, 2, 0, 0}, {_, _, _, _}, 1400}},
     {"CTS 1 read 1200", "CTS 0 read 1400200"},
     {2, 0, 0, 0},
     false},
    {"counts that lag for less than a second are still kept",
     kEvery,
     {{Counts{0, 0, 0, 0}, {_, _, _, _}, 0},
      {Counts{0, 0, 0, 0}, {X, _, _, _}, 1},
      {Counts{0, 0, 0, 0}, {X, _, _, _}, 900},
      {Counts{1, 2, 0, 0}, {X, _, _, _}, 1000}},
     {"CTS 1 read 1200", "DCD 1 counted 1000000", "DCD 0 counted 1000000"},
     {1, 2, 0, 0},
     true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TrackerCase; without it a failure would print the raw bytes of the case.
void PrintTo(const TrackerCase& c, std::ostream* out) { *out << c.name; }

// The instantiated cases run as Looks/Tracker, so the plain TEST(Tracker, ...) tests below can use
// the name without this fixture.
class Tracker : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(Tracker, ChangesAndCounts) {
    const TrackerCase& c = GetParam();
    ChangeTracker tracker(c.ri);
    std::vector<port_change> changes;
    // One tracker sees all looks in order, since each look is judged against those before it;
    // update appends, so the vector ends up with the changes of the whole sequence.
    for (const Look& look : c.looks) tracker.update(sampleOf(look), changes);

    std::vector<std::string> described;
    for (const port_change& change : changes) described.push_back(describe(change));
    EXPECT_EQ(described, c.changes);
    // Same order as the counts in the table: CTS, DCD, DSR, RI.
    const std::array<std::int32_t, 4> counts = {
        tracker.changes(PORT_CTS), tracker.changes(PORT_DCD), tracker.changes(PORT_DSR),
        tracker.changes(PORT_RI)};
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(tracker.counted(), c.counted);
}

// Test names may hold only letters, digits and underscores, so every other character becomes an
// underscore. Names must also be unique afterwards: two cases that differ only in punctuation
// would clash.
INSTANTIATE_TEST_SUITE_P(Looks, Tracker, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // have.
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// CTS moves by two with its level unchanged, which gives two counted changes stamped at 5 ms; DCD
// is read as on and comes third, 200 µs later. Both clocks must carry that same distance from
// their own starting points.
TEST(Tracker, StampsChangesOnBothClocks) {
    ChangeTracker tracker;
    std::vector<port_change> changes;
    tracker.update(sampleOf({Counts{0, 0, 0, 0}, {_, _, _, _}, 0}), changes);
    tracker.update(sampleOf({Counts{2, 1, 0, 0}, {_, X, _, _}, 5}), changes);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].realtime_ns, 1'700'000'000'005'000'000);
    EXPECT_EQ(changes[2].realtime_ns, 1'700'000'000'005'200'000);
    EXPECT_EQ(changes[2].monotonic_ns, 5'200'000);
}

TEST(Tracker, ResetStartsTheCountsAgainAndKeepsTheLevels) {
    ChangeTracker tracker;
    std::vector<port_change> changes;
    tracker.update(sampleOf({Counts{0, 0, 0, 0}, {_, _, _, _}, 0}), changes);
    // Three counts and one read edge: a counted pulse and the read change, so three changes.
    tracker.update(sampleOf({Counts{3, 0, 0, 0}, {X, _, _, _}, 1}), changes);
    ASSERT_EQ(tracker.changes(PORT_CTS), 3);
    tracker.reset();
    EXPECT_EQ(tracker.changes(PORT_CTS), 0);
    changes.clear();
    // The count goes from 3 to 4 and the level from on to off, so the one count is explained by
    // the one read edge. Had reset forgotten the level, there would be no read change to report.
    tracker.update(sampleOf({Counts{4, 0, 0, 0}, {_, _, _, _}, 2}), changes);
    EXPECT_EQ(tracker.changes(PORT_CTS), 1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(describe(changes[0]), "CTS 0 read 2200");
}

// A restart keeps the last levels but takes the next counts as a new starting point. CTS is still
// on and gives nothing, while DSR differs and is reported as read. Comparing the old 10 with the
// new 0 would look like a huge wrapped difference.
TEST(Tracker, AfterAReopenNewCountsAreNoPulseAndChangedLevelsAreReadChanges) {
    ChangeTracker tracker;
    std::vector<port_change> changes;
    tracker.update(sampleOf({Counts{10, 10, 10, 10}, {X, _, _, _}, 0}), changes);
    tracker.restart(RiCounting::EveryEdge);
    // The device came back with counters from zero and DSR on.
    tracker.update(sampleOf({Counts{0, 0, 0, 0}, {X, _, X, _}, 600}), changes);
    // The DSR edge found at the first look after the restart is not owed a count, so both of these
    // counts go to a pulse: off and back on.
    tracker.update(sampleOf({Counts{0, 0, 2, 0}, {X, _, X, _}, 601}), changes);
    std::vector<std::string> described;
    for (const port_change& change : changes) described.push_back(describe(change));
    EXPECT_EQ(described, (std::vector<std::string>{"DSR 1 read 600200", "DSR 0 counted 601000",
                                                   "DSR 1 counted 601000"}));
    EXPECT_TRUE(tracker.counted());
}

// Having once had no counts must not outlast a restart. The 5 is only the new starting point, so
// CHANGES of CTS is 7 - 5 = 2.
TEST(Tracker, AReopenedDeviceIsAskedForItsCountsAgain) {
    ChangeTracker tracker;
    std::vector<port_change> changes;
    tracker.update(sampleOf({std::nullopt, {_, _, _, _}, 0}), changes);
    EXPECT_FALSE(tracker.counted());
    tracker.restart(RiCounting::EveryEdge);
    tracker.update(sampleOf({Counts{5, 0, 0, 0}, {_, _, _, _}, 600}), changes);
    tracker.update(sampleOf({Counts{7, 0, 0, 0}, {_, _, _, _}, 601}), changes);
    EXPECT_TRUE(tracker.counted());
    EXPECT_EQ(tracker.changes(PORT_CTS), 2);
}

TEST(Tracker, AReopenedDeviceMayCountRIByItsTrailingEdges) {
    ChangeTracker tracker;
    std::vector<port_change> changes;
    tracker.update(sampleOf({Counts{0, 0, 0, 0}, {_, _, _, _}, 0}), changes);
    // Under every-edge counting one count is half a pulse, so it is held back and nothing is
    // reported.
    tracker.update(sampleOf({Counts{0, 0, 0, 1}, {_, _, _, _}, 1}), changes);
    EXPECT_TRUE(changes.empty()) << "one count of every-edge RI is no pulse";
    // The way RI is counted can differ after a reopen, so it is passed in anew; the count held
    // back before must not turn into a change later.
    tracker.restart(RiCounting::TrailingEdges);
    tracker.update(sampleOf({Counts{0, 0, 0, 1}, {_, _, _, _}, 2}), changes);
    // From 1 to 2 is one trailing edge, which now stands for a whole pulse and gives two changes.
    tracker.update(sampleOf({Counts{0, 0, 0, 2}, {_, _, _, _}, 3}), changes);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(tracker.changes(PORT_RI), 2);
}

TEST(Tracker, CountsAfterALookWithoutThemStartAfresh) {
    ChangeTracker tracker;
    std::vector<port_change> changes;
    tracker.update(sampleOf({Counts{0, 0, 0, 0}, {_, _, _, _}, 0}), changes);
    // Counts are missing here and not marked as skipped, so the level alone reports CTS.
    tracker.update(sampleOf({std::nullopt, {X, _, _, _}, 1}), changes);
    // Counts are back with the edge already included. It has been reported from the level, so
    // neither this look nor the next may add a change.
    tracker.update(sampleOf({Counts{1, 0, 0, 0}, {X, _, _, _}, 2}), changes);
    tracker.update(sampleOf({Counts{1, 0, 0, 0}, {X, _, _, _}, 3}), changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(describe(changes[0]), "CTS 1 read 1200");
    EXPECT_TRUE(tracker.counted());
}

// -1 means that the line has no count, which keeps it apart from 0, an input line that has not
// changed yet. The values just outside the range, 0 and PORT_RI + 1, must give -1 too.
TEST(Tracker, OnlyInputLinesHaveCounts) {
    ChangeTracker tracker;
    // A braced list in a range-for needs a single element type, hence the conversions to int
    // beside the plain numbers.
    for (const std::int32_t line :
         {0, int{PORT_DTR}, int{PORT_RTS}, int{PORT_TXD}, PORT_RI + 1, -1})
        EXPECT_EQ(tracker.changes(line), -1) << "line " << line;
    for (const std::int32_t line : {PORT_CTS, PORT_DCD, PORT_DSR, PORT_RI})
        EXPECT_EQ(tracker.changes(line), 0) << "line " << line;
}

}  // namespace
