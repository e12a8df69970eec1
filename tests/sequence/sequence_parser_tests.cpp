// The sequence notation: what each step reads as, which texts are refused
// and where the refusal points, and that every preset reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence.h"

namespace {

using linetester::parseSequence;
using linetester::SequenceFault;
using linetester::SequenceStep;
using Kind = SequenceStep::Kind;
using port::Line;
using std::chrono::nanoseconds;

// One step as the parser should read it.
struct Read {
    // No default here, so each row has to name its kind. The fields below default to what a step
    // without them must read as, and they are compared too: the "D1" row also demands a duration
    // of 0.
    Kind kind;
    // Compared for waits, breaks and "U" steps as well, so the parser has to leave a step that
    // names no line at Dtr.
    Line line = Line::Dtr;
    bool on = false;
    bool dtr = false, rts = false;
    long long ns = 0;
};

// Flattens a step into one string, so a single EXPECT_EQ compares six fields and prints them all
// on a mismatch. For "W0.1" it ends in "0 00 100000000": on, then dtr and rts side by side, then
// the nanoseconds. The step's text is not part of it.
std::string describe(const SequenceStep& s) {
    return std::to_string(static_cast<int>(s.kind)) + " " + std::to_string(port::numberOf(s.line)) +
           " " + std::to_string(s.on) + " " + std::to_string(s.dtr) + std::to_string(s.rts) + " " +
           std::to_string(s.duration.count());
}
// Builds a real step and hands it to the overload above, so the expected and the parsed side
// cannot differ through formatting alone.
std::string describe(const Read& r) {
    SequenceStep s;
    s.kind = r.kind;
    s.line = r.line;
    s.on = r.on;
    s.dtr = r.dtr;
    s.rts = r.rts;
    s.duration = nanoseconds(r.ns);
    return describe(s);
}

// The values in a row follow Read's order: kind, line, on, dtr, rts, nanoseconds. "U0,1" therefore
// has three flags, false for the unused on, then false for DTR and true for RTS. "W0.1" and
// "W100ms" both expect 100'000'000, which ties the bare number to seconds.
TEST(SequenceParser, ReadsEachKindOfStep) {
    const struct {
        const char* text;
        Read read;
    } cases[] = {
        {"D0", {Kind::Switch, Line::Dtr, false}},
        {"D1", {Kind::Switch, Line::Dtr, true}},
        {"R1", {Kind::Switch, Line::Rts, true}},
        {"T1", {Kind::Switch, Line::Txd, true}},
        {"T0", {Kind::Switch, Line::Txd, false}},
        {"U0,1", {Kind::Both, Line::Dtr, false, false, true}},
        {"U1,0", {Kind::Both, Line::Dtr, false, true, false}},
        {"W0.1", {Kind::Wait, Line::Dtr, false, false, false, 100'000'000}},
        {"W0.05", {Kind::Wait, Line::Dtr, false, false, false, 50'000'000}},
        {"W9.5", {Kind::Wait, Line::Dtr, false, false, false, 9'500'000'000}},
        {"W100ms", {Kind::Wait, Line::Dtr, false, false, false, 100'000'000}},
        {"W250us", {Kind::Wait, Line::Dtr, false, false, false, 250'000}},
        {"W88µs", {Kind::Wait, Line::Dtr, false, false, false, 88'000}},
        {"W1s", {Kind::Wait, Line::Dtr, false, false, false, 1'000'000'000}},
        {"W0", {Kind::Wait, Line::Dtr, false, false, false, 0}},
        {"B1s", {Kind::Break, Line::Dtr, false, false, false, 1'000'000'000}},
        {"B0.25", {Kind::Break, Line::Dtr, false, false, false, 250'000'000}},
        {"?CTS=1/500ms", {Kind::WaitFor, Line::Cts, true, false, false, 500'000'000}},
        {"?RI=0/2s", {Kind::WaitFor, Line::Ri, false, false, false, 2'000'000'000}},
        {"?DCD=1/0.5", {Kind::WaitFor, Line::Dcd, true, false, false, 500'000'000}},
        {" W0.1 ", {Kind::Wait, Line::Dtr, false, false, false, 100'000'000}},
    };
    for (const auto& c : cases) {
        const auto parsed = parseSequence(c.text);
        ASSERT_FALSE(parsed.problem) << c.text;
        // Must be an ASSERT, since steps[0] is read next. It also ends the whole test, so rows
        // after a failing one are not tried.
        ASSERT_EQ(parsed.steps.size(), 1u) << c.text;
        EXPECT_EQ(describe(parsed.steps[0]), describe(c.read)) << c.text;
    }
}

// Some rows sit on both sides of a limit: "W10" needs a unit while "W9.5" above reads without one,
// and "W3601s" is too long even with its unit.
TEST(SequenceParser, RefusesAndPointsAtTheStep) {
    const struct {
        const char* text;
        SequenceFault fault;
        // Both count from 1, and column is where the step starts in the whole text, not where the
        // bad character is. In "D0|R1|U1" two steps and two bars take 6 characters, so step 3
        // starts at 7. After "D0|" the empty step 2 is at 4, one past the end.
        std::size_t step, column;
        const char* stepText;
    } cases[] = {
        {"", SequenceFault::Empty, 1, 1, ""},
        {"D0||D1", SequenceFault::Empty, 2, 4, ""},
        {"D0|", SequenceFault::Empty, 2, 4, ""},
        {"D0|X1", SequenceFault::UnknownStep, 2, 4, "X1"},
        {"d0", SequenceFault::UnknownStep, 1, 1, "d0"},
        {"D2", SequenceFault::BadLevel, 1, 1, "D2"},
        {"R", SequenceFault::BadLevel, 1, 1, "R"},
        {"D0|R1|U1", SequenceFault::BadLevel, 3, 7, "U1"},
        {"U1,2", SequenceFault::BadLevel, 1, 1, "U1,2"},
        {"U,1", SequenceFault::BadLevel, 1, 1, "U,1"},
        {"W", SequenceFault::BadDuration, 1, 1, "W"},
        {"W-1", SequenceFault::BadDuration, 1, 1, "W-1"},
        {"Winf", SequenceFault::BadDuration, 1, 1, "Winf"},
        {"W1e3", SequenceFault::BadDuration, 1, 1, "W1e3"},
        {"W.", SequenceFault::BadDuration, 1, 1, "W."},
        {"W1.2.3", SequenceFault::BadDuration, 1, 1, "W1.2.3"},
        {"W5min", SequenceFault::BadDuration, 1, 1, "W5min"},
        {"Wms", SequenceFault::BadDuration, 1, 1, "Wms"},
        {"D1|W100|D0", SequenceFault::UnitNeeded, 2, 4, "W100"},
        {"W10", SequenceFault::UnitNeeded, 1, 1, "W10"},
        {"B250", SequenceFault::UnitNeeded, 1, 1, "B250"},
        {"W3601s", SequenceFault::TooLong, 1, 1, "W3601s"},
        {"?CTS=1", SequenceFault::BadInput, 1, 1, "?CTS=1"},
        {"?DTR=1/1s", SequenceFault::BadInput, 1, 1, "?DTR=1/1s"},
        {"?CTS=2/1s", SequenceFault::BadInput, 1, 1, "?CTS=2/1s"},
        {"?CTS/1s=1", SequenceFault::BadInput, 1, 1, "?CTS/1s=1"},
        {"?CTS=1/100", SequenceFault::UnitNeeded, 1, 1, "?CTS=1/100"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseSequence(c.text);
        // An ASSERT because problem is dereferenced below.
        ASSERT_TRUE(parsed.problem) << c.text;
        // A refusal hands out no steps at all, not even the good ones before the fault: "D0|R1|U1"
        // must not leave D0 and R1 for a caller to run.
        EXPECT_TRUE(parsed.steps.empty()) << c.text;
        EXPECT_EQ(parsed.problem->fault, c.fault) << c.text;
        EXPECT_EQ(parsed.problem->step, c.step) << c.text;
        EXPECT_EQ(parsed.problem->column, c.column) << c.text;
        EXPECT_EQ(parsed.problem->text, c.stepText) << c.text;
    }
}

// The text is what the describe comparison leaves out, so it is checked here, with two different
// waits and a repeated D0 to show that order and spelling both survive.
TEST(SequenceParser, KeepsStepsInOrderWithTheirText) {
    const auto parsed = parseSequence("D0|R1|W0.1|D1|R0|W0.05|D0");
    ASSERT_FALSE(parsed.problem);
    std::vector<std::string> texts;
    for (const auto& step : parsed.steps) texts.push_back(step.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"D0", "R1", "W0.1", "D1", "R0", "W0.05", "D0"}));
}

TEST(SequenceParser, EveryPresetReadsAndNamesResolve) {
    for (const auto& preset : linetester::sequencePresets()) {
        // The name has to resolve to the steps of its own table entry, so two presets sharing a
        // name but not their steps would fail here.
        EXPECT_EQ(linetester::presetOrSequence(preset.name), preset.steps);
        const auto parsed = parseSequence(preset.steps);
        EXPECT_FALSE(parsed.problem) << preset.name;
        EXPECT_FALSE(parsed.steps.empty()) << preset.name;
    }
    // Text that is no preset's name comes back unchanged, ready for the parser.
    EXPECT_EQ(linetester::presetOrSequence("D1|W1s"), "D1|W1s");
    // Spelled out because the loop compares the table only with itself and would accept a changed
    // preset.
    EXPECT_EQ(linetester::presetOrSequence("esptool-classic"), "D0|R1|W0.1|D1|R0|W0.05|D0");
}

}  // namespace
