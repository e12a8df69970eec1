// The VCD text of known changes, exactly, and the file's path rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "read_file.h"
#include "vcd_writer.h"

namespace {

using linetester::LineLevels;
using linetester::VcdStart;
using linetester::VcdText;

// Compares VCD dumps with their full expected text, built from one shared header and the few lines
// each change should add. The table cases join the header and the text of each change in memory; a
// further test works out the levels a dump must start from, and the last one takes a real file
// through a port's opening, closing and the opening of another port. Changes are stamped in
// nanoseconds from the first reading, while the dump counts whole microseconds.
constexpr std::int64_t kStart = 5'000'000'000;  // the first reading, CLOCK_MONOTONIC
// 2026-12-15 10:53:12.123456 UTC
constexpr std::int64_t kMoment = 1'797'331'992'123'456'000;

// Both clocks are moved by the same offset, so the two stamps of a change agree on its distance
// from the first reading.
port_change at(std::int64_t sinceStartNs, std::int32_t line, std::int32_t level, std::int32_t how) {
    return {kMoment + sinceStartNs, kStart + sinceStartNs, line, level, how};
}

// The header of a dump whose lines start at levels (the seven lines, then
// the four marks of counted pulses and the port's wire); the lines not
// reported named in their comments.
std::string header(const std::string& levels, const std::string& unreported = {}) {
    std::string text =
        "$date 2026-12-15T10:53:12.123456+00:00 $end\n"
        "$version linetester $end\n"
        "$comment the control lines of /dev/ttyUSB0, time 0 at their first reading; port is 1 "
        "while the port is open, 0 while it is closed or its device is lost $end\n"
        "$comment CTS_counted to RI_counted mark a pulse the driver counted between two reads: it "
        "is not timed, only the moment its count was read is known, and it is drawn 1 us wide "
        "there $end\n" +
        unreported +
        "$timescale 1us $end\n"
        "$scope module linetester $end\n"
        "$var wire 1 a DTR $end\n$var wire 1 b RTS $end\n$var wire 1 c TXD $end\n"
        "$var wire 1 d CTS $end\n$var wire 1 e DCD $end\n$var wire 1 f DSR $end\n"
        "$var wire 1 g RI $end\n"
        "$var wire 1 h CTS_counted $end\n$var wire 1 i DCD_counted $end\n"
        "$var wire 1 j DSR_counted $end\n$var wire 1 k RI_counted $end\n"
        "$var wire 1 l port $end\n"
        "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    // One character per wire, in the order of the $var lines: "110010000001" sets a, b, e and l to
    // 1 and the rest to 0, and an x marks an unknown level. The letter is made a string first,
    // because adding two chars would add their codes.
    for (std::size_t i = 0; i < levels.size(); ++i)
        text += levels[i] + std::string(1, static_cast<char>('a' + i)) + '\n';
    return text + "$end\n";
}

struct DumpCase {
    const char* name;
    // In the order DTR, RTS, TXD, CTS, DCD, DSR, RI, with -1 for an unknown level; reported uses
    // the same order.
    LineLevels levels;
    std::array<bool, 7> reported;
    std::vector<port_change> changes;
    std::string text;
};

constexpr std::array<bool, 7> kAll{true, true, true, true, true, true, true};

// Times are cut, not rounded: 1'234'567 and 1'234'999 ns both fall under #1234. A change that
// alters nothing writes no time either, so the switch at 10 us leaves no #10. After a counted
// pulse drawn from #3000 to #3001, a change at 3'000'400 ns is moved on to #3001, as times must
// not run backwards. An unreported line has x for its counted mark too, and its changes are
// dropped.
const DumpCase kDumps[] = {
    {"no change", {0, 0, 0, 0, 0, 0, 0}, kAll, {}, header("000000000001")},
    {"reads and switches in order, to the microsecond",
     {1, 1, 0, 0, 1, 0, 0},
     kAll,
     {at(0, PORT_RTS, 0, PORT_SEEN_SWITCHED), at(1'234'567, PORT_CTS, 1, PORT_SEEN_READ),
      at(1'234'999, PORT_DCD, 0, PORT_SEEN_READ), at(2'000'000, PORT_CTS, 0, PORT_SEEN_READ)},
     header("110010000001") + "0b\n#1234\n1d\n0e\n#2000\n0d\n"},
    {"a switch to the level the line has changes nothing",
     {0, 0, 0, 0, 0, 0, 0},
     kAll,
     {at(10'000, PORT_DTR, 0, PORT_SEEN_SWITCHED), at(20'000, PORT_DTR, 1, PORT_SEEN_SWITCHED)},
     header("000000000001") + "#20\n1a\n"},
    {"a counted pulse is 1 us wide and marked, and the next change waits for it",
     {0, 0, 0, 0, 0, 0, 0},
     kAll,
     {at(3'000'000, PORT_DCD, 1, PORT_SEEN_COUNTED), at(3'000'000, PORT_DCD, 0, PORT_SEEN_COUNTED),
      at(3'000'400, PORT_CTS, 1, PORT_SEEN_READ)},
     header("000000000001") + "#3000\n1e\n1i\n#3001\n0e\n0i\n1d\n"},
    {"two pulses in one count follow each other 1 us apart",
     {0, 0, 0, 0, 0, 0, 0},
     kAll,
     {at(7'000, PORT_DCD, 1, PORT_SEEN_COUNTED), at(7'000, PORT_DCD, 0, PORT_SEEN_COUNTED),
      at(7'000, PORT_DCD, 1, PORT_SEEN_COUNTED), at(7'000, PORT_DCD, 0, PORT_SEEN_COUNTED)},
     header("000000000001") + "#7\n1e\n1i\n#8\n0e\n0i\n#9\n1e\n1i\n#10\n0e\n0i\n"},
    {"a line the driver cannot report stays unknown",
     {0, 0, 0, 1, 0, 0, 0},
     {true, true, true, false, true, true, true},
     {at(1'000, PORT_CTS, 0, PORT_SEEN_READ), at(2'000, PORT_DSR, 1, PORT_SEEN_READ)},
     header("000x000x0001",
            "$comment CTS is not reported by this device's driver: unknown (x) throughout $end\n") +
         "#2\n1f\n"},
    {"an unknown level, the device lost and back",
     {-1, 0, 0, 0, 0, 0, 0},
     kAll,
     {at(500'000, PORT_DTR, 1, PORT_SEEN_SWITCHED), at(600'000, 0, 0, PORT_SEEN_LOST),
      at(900'000, 0, 1, PORT_SEEN_BACK)},
     header("x00000000001") + "#500\n1a\n#600\n0l\n#900\n1l\n"},
};

class VcdDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(VcdDump, IsTheExactText) {
    // The $date text carries the local UTC offset, so the zone is fixed before the header is made;
    // tzset makes the C library take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    const DumpCase& c = GetParam();
    VcdText dump(VcdStart{kMoment, kStart, c.levels, c.reported, "/dev/ttyUSB0"});
    std::string text = dump.header();
    // The changes go through one VcdText in order, since where a change lands can depend on the
    // one before it, as after a counted pulse.
    for (const port_change& change : c.changes) text += dump.change(change);
    EXPECT_EQ(text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Changes, VcdDump, ::testing::ValuesIn(kDumps), [](const auto& info) {
    std::string name;
    // GoogleTest allows only letters, digits and underscores here, so "no change" becomes
    // no_change; two case names must still differ after this. The cast is needed because isalnum
    // is undefined for negative char values.
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The dump starts at the first reading, before the changes taken with it:
// each line's first change is undone, a switch leaving its line unknown.
TEST(VcdStartLevels, AreTheLevelsBeforeTheFirstChanges) {
    const LineLevels now{0, 0, 1, 1, 0, 1, 0};
    const LineLevels before = linetester::levelsBefore(
        now, {at(0, PORT_RTS, 0, PORT_SEEN_SWITCHED), at(1, PORT_CTS, 1, PORT_SEEN_READ),
              at(2, PORT_DCD, 1, PORT_SEEN_COUNTED), at(2, PORT_DCD, 0, PORT_SEEN_COUNTED),
              at(3, PORT_CTS, 0, PORT_SEEN_READ), at(4, PORT_CTS, 1, PORT_SEEN_READ),
              at(5, 0, 0, PORT_SEEN_LOST)});
    // RTS was switched, so its earlier level is unknown, -1. CTS is 1 now, but its first change
    // was a rise, so it began at 0; DCD's counted pulse also began from 0. DTR, TXD, DSR and RI
    // have no changes and keep their present levels, and the lost device touches no line.
    EXPECT_EQ(before, (LineLevels{0, -1, 1, 0, 0, 1, 0}));
}

// A later port opens the port wire again, with the lines that differ now;
// a close ends the dump 1 µs after it, for readers that take a time's
// values from the next one.
TEST(VcdFile, ClosingEndsTheDumpAndAnotherPortGoesOn) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vcd_writer_tests." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "lines.vcd").string();
    std::string whyNot;
    auto file = linetester::VcdFile::open(path, &whyNot);
    ASSERT_TRUE(file) << whyNot;
    EXPECT_TRUE(file->write(at(1'000, PORT_CTS, 1, PORT_SEEN_READ)));  // before any port: none
    VcdStart first{kMoment, kStart, {0, 0, 0, 0, 0, 0, 0}, kAll, "/dev/ttyUSB0"};
    ASSERT_TRUE(file->portOpened(first));
    EXPECT_TRUE(file->write(at(2'000, PORT_CTS, 1, PORT_SEEN_READ)));
    EXPECT_TRUE(file->portClosed(kStart + 3'000'000));
    // Time 0 stays at the first port's first reading, so this opening, 4 ms later, is #4000. CTS
    // was already 1 in the dump, which leaves only the port wire and DCD to write, with no second
    // header.
    VcdStart second{kMoment, kStart + 4'000'000, {0, 0, 0, 1, 1, 0, 0}, kAll, "/dev/ttyUSB1"};
    EXPECT_TRUE(file->portOpened(second));
    // The file is still open here, so what was written must already be readable without closing
    // it.
    EXPECT_EQ(testsupport::readWholeFile(path),
              header("000000000001") + "#2\n1d\n#3000\n0l\n#3001\n#4000\n1l\n1e\n");
    std::filesystem::remove_all(folder);
}

}  // namespace
