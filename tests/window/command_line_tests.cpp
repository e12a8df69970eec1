// What the command line asks for, read before any Qt application exists:
// the device (as the bytes typed), --help, --version, --list, Qt's own
// options let through, and the one line for a command line refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "port.h"

namespace {

// Runs readCommandLine on arguments as main would receive them. The vector is taken by value, so
// the program name can be added and writable pointers handed out while the table's own strings
// stay as they are. Those pointers lead into this copy, which ends with the call, so what the
// result holds must not depend on them.
CommandLine read(std::vector<std::string> arguments) {
    // The cases list only what is typed after the program's name; argv[0] is added here. It has to
    // go in before the loop below takes pointers, because inserting moves the strings and would
    // leave earlier pointers dangling.
    arguments.insert(arguments.begin(), "linetester");
    std::vector<char*> argv;
    // An empty argument gives a pointer to a lone terminator, not a null pointer, which is how the
    // row with an empty device reaches the parser as a real argument.
    for (auto& argument : arguments) argv.push_back(argument.data());
    // argv ends with a null pointer, as main's does, and argc does not count it: "-p /dev/ttyACM0"
    // makes argc 3 and four pointers. The count is therefore taken from arguments, not from argv.
    argv.push_back(nullptr);
    return readCommandLine(int(arguments.size()), argv.data());
}

// One command line and what must come of it. The device is compared in every row, so an empty one
// is a demand too: "/dev/ttyUSB0 --help" must give Help and no device. The label serves only to
// name the row when it fails.
struct Case {
    const char* what;
    std::vector<std::string> arguments;
    CommandLine::Action action;
    std::string device;
    std::string text;  // Refuse and Version: the whole text; Help: a part
};

// Some rows fix which rule wins: two devices are refused even beside --help, yet --help wins over
// --list with a device. When -p and a plain device clash, the message names -p's device first,
// whichever was typed first. In the rows that are not UTF-8, a hex escape runs on over every hex
// digit after it; in "\xe9t" the t ends it, but a letter from a to f there would change the byte.
const Case kCases[] = {
    {"nothing", {}, CommandLine::Run, "", ""},
    {"a device", {"/dev/ttyUSB0"}, CommandLine::Run, "/dev/ttyUSB0", ""},
    {"the plug", {"loopback"}, CommandLine::Run, "loopback", ""},
    {"-p", {"-p", "/dev/ttyACM0"}, CommandLine::Run, "/dev/ttyACM0", ""},
    {"--port=", {"--port=/dev/ttyACM0"}, CommandLine::Run, "/dev/ttyACM0", ""},
    {"a path that is not UTF-8, byte for byte",
     {"/tmp/port\xff\xfe"},
     CommandLine::Run,
     "/tmp/port\xff\xfe",
     ""},
    {"-p with a path that is not UTF-8",
     {"-p", "/tmp/\xe9t\xe9"},
     CommandLine::Run,
     "/tmp/\xe9t\xe9",
     ""},
    {"a device after --", {"--", "-odd-name"}, CommandLine::Run, "-odd-name", ""},
    {"Qt's options around a device",
     {"-platform", "xcb", "-display", ":1", "-style", "fusion", "-reverse", "/dev/ttyUSB1"},
     CommandLine::Run,
     "/dev/ttyUSB1",
     ""},
    {"-style=", {"-style=fusion", "loopback"}, CommandLine::Run, "loopback", ""},
    {"--version", {"--version"}, CommandLine::Version, "", "linetester " LINETESTER_VERSION "\n"},
    {"-v", {"-v"}, CommandLine::Version, "", "linetester " LINETESTER_VERSION "\n"},
    {"--list", {"--list"}, CommandLine::List, "", ""},
    {"-l", {"-l"}, CommandLine::List, "", ""},
    {"--help", {"--help"}, CommandLine::Help, "", "-p, --port <device>"},
    {"--help-all", {"--help-all"}, CommandLine::Help, "", "-l, --list"},
    {"--help wins over a device", {"/dev/ttyUSB0", "--help"}, CommandLine::Help, "", "[DEVICE]"},
    {"an unknown option",
     {"--bogus"},
     CommandLine::Refuse,
     "",
     "Unknown option 'bogus'. Try --help."},
    {"an unknown short option",
     {"-x", "/dev/ttyUSB0"},
     CommandLine::Refuse,
     "",
     "Unknown option 'x'. Try --help."},
    {"-p without its device",
     {"-p"},
     CommandLine::Refuse,
     "",
     "Missing value after '-p'. Try --help."},
    {"two devices",
     {"/dev/ttyUSB0", "/dev/ttyUSB1"},
     CommandLine::Refuse,
     "",
     "one device at a time, not \"/dev/ttyUSB0\" and \"/dev/ttyUSB1\"."},
    {"-p and a device",
     {"loopback", "-p", "/dev/ttyUSB0"},
     CommandLine::Refuse,
     "",
     "one device at a time, not \"/dev/ttyUSB0\" and \"loopback\"."},
    {"two refusals beat --help",
     {"a", "b", "--help"},
     CommandLine::Refuse,
     "",
     "one device at a time, not \"a\" and \"b\"."},
    {"an empty device", {""}, CommandLine::Refuse, "", "the device name is empty."},
    {"--list with a device",
     {"--list", "extra"},
     CommandLine::Refuse,
     "",
     "--list takes no device, not \"extra\". Usage: linetester --list"},
    {"--list with --check-wiring",
     {"--check-wiring", "--list"},
     CommandLine::Refuse,
     "",
     "--list and --check-wiring cannot go together. Usage: linetester --list, or linetester "
     "--check-wiring [DEVICE]"},
    {"--list with --log",
     {"-l", "--log", "changes.csv"},
     CommandLine::Refuse,
     "",
     "--list and --log cannot go together. Usage: linetester --list, or linetester --log FILE "
     "[DEVICE]"},
    {"--help wins over --list with a device",
     {"--list", "extra", "--help"},
     CommandLine::Help,
     "",
     "[DEVICE]"},
    {"--run",
     {"--run", "D1|W0.1|D0", "/dev/ttyUSB0"},
     CommandLine::RunSequence,
     "/dev/ttyUSB0",
     ""},
    {"--run= with a preset", {"--run=arduino"}, CommandLine::RunSequence, "", ""},
    {"--help has --run", {"--help"}, CommandLine::Help, "", "--run <sequence>"},
    {"--run with --check-wiring",
     {"--run", "D1", "--check-wiring"},
     CommandLine::Refuse,
     "",
     "--run and --check-wiring cannot go together. Usage: linetester --run SEQUENCE [DEVICE], or "
     "linetester --check-wiring [DEVICE]"},
    {"--list with --run",
     {"--list", "--run", "arduino"},
     CommandLine::Refuse,
     "",
     "--list and --run cannot go together. Usage: linetester --list, or linetester --run SEQUENCE "
     "[DEVICE]"},
    {"--run without its sequence",
     {"--run"},
     CommandLine::Refuse,
     "",
     "Missing value after '--run'. Try --help."},
    {"--vcd beside --log",
     {"--vcd", "a.vcd", "--log", "a.csv", "loopback"},
     CommandLine::Run,
     "loopback",
     ""},
    {"--vcd with --check-wiring",
     {"--check-wiring", "--vcd=a.vcd", "loopback"},
     CommandLine::CheckWiring,
     "loopback",
     ""},
    {"--vcd without its file",
     {"--vcd"},
     CommandLine::Refuse,
     "",
     "Missing value after '--vcd'. Try --help."},
    {"an empty VCD file's name",
     {"--vcd", ""},
     CommandLine::Refuse,
     "",
     "the VCD file's name is empty."},
    {"--help names --vcd", {"--help"}, CommandLine::Help, "", "--vcd <file>"},
    {"--measure", {"--measure", "CTS", "loopback"}, CommandLine::Measure, "loopback", ""},
    {"--measure with its options",
     {"--measure=cts,RI", "--count=100", "--timeout", "2s", "--json"},
     CommandLine::Measure,
     "",
     ""},
    {"--measure of an output",
     {"--measure", "CTS,DTR"},
     CommandLine::Refuse,
     "",
     "--measure takes the inputs CTS, DCD, DSR and RI, separated by commas, not CTS,DTR."},
    {"--count of no pulses",
     {"--measure", "CTS", "--count", "0"},
     CommandLine::Refuse,
     "",
     "--count takes a whole number of pulses from 1, not 0."},
    {"--timeout that is no duration",
     {"--measure", "CTS", "--timeout", "soon"},
     CommandLine::Refuse,
     "",
     "--timeout takes a duration such as 500ms, 10s or 2m, not soon."},
    {"--count without --measure",
     {"--count", "3"},
     CommandLine::Refuse,
     "",
     "--count goes with --measure."},
    {"--measure with --check-wiring",
     {"--measure", "CTS", "--check-wiring"},
     CommandLine::Refuse,
     "",
     "--measure and --check-wiring cannot go together. Usage: linetester --measure "
     "LINE[,LINE...] [DEVICE], or linetester --check-wiring [DEVICE]"},
    {"--measure with --run",
     {"--measure", "CTS", "--run", "arduino"},
     CommandLine::Refuse,
     "",
     "--measure and --run cannot go together. Usage: linetester --measure LINE[,LINE...] "
     "[DEVICE], or linetester --run SEQUENCE [DEVICE]"},
    {"--json with --run", {"--run", "arduino", "--json"}, CommandLine::RunSequence, "", ""},
    {"--json alone", {"--json"}, CommandLine::Refuse, "", "--json goes with --run or --measure."},
    {"--list with --measure",
     {"--list", "--measure", "CTS"},
     CommandLine::Refuse,
     "",
     "--list and --measure cannot go together. Usage: linetester --list, or linetester --measure "
     "LINE[,LINE...] [DEVICE]"},
};

// What --measure asks for, read into the command line.
TEST(CommandLine, MeasureReadsItsLinesCountAndTimeout) {
    // Each row gives the arguments and the request expected from them. Without --count the count
    // is 10, and without --timeout the time is -1. A bare number is seconds, so "3" becomes 3000,
    // while "1.5s" becomes 1500 and "2m" 120000.
    const struct {
        std::vector<std::string> arguments;
        // In the order first typed, with repeats dropped and neither case nor blanks mattering:
        // "ri, dcd,RI" gives RI, then DCD.
        QList<std::int32_t> lines;
        int count;
        qint64 timeoutMs;
        bool json;
    } cases[] = {
        {{"--measure", "CTS"}, {PORT_CTS}, 10, -1, false},
        {{"--measure", "ri, dcd,RI", "--count", "7", "--json"}, {PORT_RI, PORT_DCD}, 7, -1, true},
        {{"--measure", "DSR", "--timeout", "250ms"}, {PORT_DSR}, 10, 250, false},
        {{"--measure", "DSR", "--timeout", "1.5s"}, {PORT_DSR}, 10, 1500, false},
        {{"--measure", "DSR", "--timeout", "2m"}, {PORT_DSR}, 10, 120'000, false},
        {{"--measure", "DSR", "--timeout", "3"}, {PORT_DSR}, 10, 3000, false},
    };
    for (const auto& c : cases) {
        const CommandLine result = read(c.arguments);
        // If a row is refused, the trace shows the refusal's own sentence beside the failed
        // action.
        SCOPED_TRACE(result.text.toStdString());
        // Ends the test at the first row that is not a measurement, since the fields of pulses
        // would then say nothing useful.
        ASSERT_EQ(result.action, CommandLine::Measure);
        EXPECT_EQ(result.pulses.lines, c.lines);
        EXPECT_EQ(result.pulses.count, c.count);
        EXPECT_EQ(result.pulses.timeoutMs, c.timeoutMs);
        EXPECT_EQ(result.pulses.json, c.json);
    }
}

// Goes through the whole table with expectations that do not stop the test, so one run reports
// every row that fails.
TEST(CommandLine, EachCommandLineAsksForWhatItSays) {
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.what);
        const CommandLine result = read(row.arguments);
        EXPECT_EQ(result.action, row.action);
        // Compared byte for byte. A path decoded as UTF-8 and encoded again would have its \xff
        // replaced and no longer match.
        EXPECT_EQ(result.device.toStdString(), row.device);
        // The rule for the text follows the action expected, not the one returned, so a wrong
        // action is also held against the text its row asked for.
        if (row.action == CommandLine::Help) {
            // Only a part is looked for, so the rest of the help may change freely. A Help row
            // needs a text that is not empty, as an empty one is found in any string.
            EXPECT_NE(result.text.toStdString().find(row.text), std::string::npos)
                << result.text.toStdString();
        } else if (row.action == CommandLine::Refuse) {
            EXPECT_EQ(result.text.toStdString(), row.text);
            // Counts line ends anywhere, the last one included: a refusal carries none, unlike the
            // version text, which ends with one.
            EXPECT_EQ(result.text.count('\n'), 0) << "one line";
        } else {
            // For the actions other than Version the expected text is empty, so a stray message
            // fails the row.
            EXPECT_EQ(result.text.toStdString(), row.text);
        }
    }
}

// The sequence reaches the command as typed, read only there (so that a
// mistake in it is said before the port opens), and --json with it.
TEST(CommandLine, RunKeepsItsSequenceAndJson) {
    // No shell stands between, so the bars arrive as ordinary characters of a single argument.
    const CommandLine plain = read({"--run", "D0|R1|W0.1|D1|R0|W0.05|D0", "loopback"});
    EXPECT_EQ(plain.sequence.toStdString(), "D0|R1|W0.1|D1|R0|W0.05|D0");
    EXPECT_FALSE(plain.json);
    // --json stands before --run here, so its place must not matter, and W100 must be taken as the
    // sequence rather than as a device.
    const CommandLine json = read({"--json", "--run", "W100", "--log", "/tmp/x.csv"});
    EXPECT_EQ(json.action, CommandLine::RunSequence);
    EXPECT_EQ(json.sequence.toStdString(), "W100");
    EXPECT_TRUE(json.json);
    EXPECT_EQ(json.logFile.toStdString(), "/tmp/x.csv");
}

}  // namespace
