#include "counter_rows.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "port.h"
#include "rig_report.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kReadInterval[] = "500";  // ms between status reads
// A count is read with the next status read, half a second away at most;
// emulated time can lag on a loaded host.
constexpr auto kCountWithin = 4s;
constexpr int kPulses = 2;

struct Input {
    std::int32_t line;
    const char* name;
};
constexpr Input kInputs[] = {
    {PORT_CTS, "CTS"}, {PORT_DCD, "DCD"}, {PORT_DSR, "DSR"}, {PORT_RI, "RI"}};

const char* nameOf(std::int32_t line) {
    for (const Input& input : kInputs)
        if (input.line == line) return input.name;
    static const char* const kOthers[] = {"device", "DTR", "RTS", "TXD"};
    return line >= 0 && line < 4 ? kOthers[line] : "?";
}

const char* howName(std::int32_t how) {
    static const char* const kNames[] = {"?", "read", "counted", "switched", "lost", "back"};
    return how >= 1 && how <= 5 ? kNames[how] : "?";
}

std::vector<port_change> takeChanges() {
    std::vector<port_change> taken;
    for (port_change change{}; NEXTCHANGE(&change);) taken.push_back(change);
    return taken;
}

std::string describe(const std::vector<port_change>& changes) {
    std::string text;
    for (const port_change& change : changes)
        text += std::string(text.empty() ? "" : ", ") + nameOf(change.line) + ' ' +
                std::to_string(change.level) + ' ' + howName(change.how);
    return text.empty() ? "none" : text;
}

std::string countsText() {
    std::string text;
    for (const Input& input : kInputs)
        text += std::string(text.empty() ? "" : " ") + input.name + "=" +
                std::to_string(CHANGES(input.line));
    return text;
}

// Reads the inputs as the window's tick does, which is what takes the
// library's reads (and with them the counts) along, until done() holds.
template <typename Done>
bool tickUntil(Done done, Clock::duration within) {
    const auto deadline = Clock::now() + within;
    for (;;) {
        for (const Input& input : kInputs) LEVEL(input.line);
        if (done()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
}

bool allInputsOff() {
    for (const Input& input : kInputs)
        if (LEVEL(input.line) != 0) return false;
    return true;
}

// Only the changes of one line; the levels must alternate from the one the
// line had, each change seen one way or the other.
bool alternates(const std::vector<port_change>& changes, std::int32_t line, int from) {
    int level = from;
    for (const port_change& change : changes) {
        if (change.line != line || change.level == level) return false;
        if (change.how != PORT_SEEN_READ && change.how != PORT_SEEN_COUNTED) return false;
        level = change.level;
    }
    return level == from;
}

bool openForCounting(HostLink& link, const std::string& settings, const std::string& where) {
    ::setenv("PORT_READ_INTERVAL_MS", kReadInterval, 1);
    const int opened = OPENCOM(settings.c_str());
    ::unsetenv("PORT_READ_INTERVAL_MS");
    if (opened != 1) {
        reportRow(false, where + ": open " + settings + " with reads 500 ms apart",
                  "OPENCOM returned 0");
        return false;
    }
    // The driver opened the port with DTR and RTS on, which the wires bring
    // back. An adapter reports its lines at least every 16 ms: give it the
    // time to report them on before they go off again, or the reads would
    // have seen an edge that its counts never will.
    std::this_thread::sleep_for(200ms);
    RTS(0);
    DTR(0);
    TXD(0);
    const std::string answer = link.ask("inputs none");
    bool settled = tickUntil(allInputsOff, kCountWithin);
    // Two reads more, so that the counts have caught up with the switches
    // too before the rows reset them.
    tickUntil([] { return false; }, 1200ms);
    settled = settled && allInputsOff();
    reportRow(answer == "inputs none" && settled && CHANGESCOUNTED() == 1,
              where + ": opened with every line off; the counts are the driver's own",
              "host: " + answer + "; inputs " + (settled ? "off" : "not all off") +
                  ", CHANGESCOUNTED " + std::to_string(CHANGESCOUNTED()));
    return answer == "inputs none" && settled;
}

// A level held long enough for a read to see it: counts and reads agree, and
// no pulse is made up from them.
void runReadEdges(HostLink& link, const std::string& where) {
    RESETCHANGES();
    takeChanges();
    const std::string on = link.ask("inputs CTS");
    const bool seenOn = tickUntil([] { return LEVEL(PORT_CTS) == 1; }, kCountWithin);
    const std::string off = link.ask("inputs none");
    const bool seenOff = tickUntil([] { return LEVEL(PORT_CTS) == 0; }, kCountWithin);
    tickUntil([] { return CHANGES(PORT_CTS) >= 2; }, kCountWithin);
    tickUntil([] { return false; }, 600ms);  // a read later: nothing more may come
    const std::vector<port_change> changes = takeChanges();
    const std::string counts = countsText();
    const std::string expected = "CTS 1 read, CTS 0 read";
    reportRow(
        seenOn && seenOff && counts == "CTS=2 DCD=0 DSR=0 RI=0" && describe(changes) == expected,
        where + ": CTS on, then off, each level read: " + counts + " (" + expected + ")",
        "host: " + on + ", " + off + "; read on " + (seenOn ? "yes" : "no") + ", off " +
            (seenOff ? "yes" : "no") + "; counts " + counts + "; changes " + describe(changes));
}

// Pulses between two reads: the driver's counts alone tell of them. Returns
// how many of them no read saw.
int runPulses(HostLink& link, const Input& input, const std::string& where) {
    RESETCHANGES();
    takeChanges();
    const std::string answer =
        link.ask(std::string("pulse ") + input.name + " " + std::to_string(kPulses));
    const int expected = 2 * kPulses;
    tickUntil([&] { return CHANGES(input.line) >= expected; }, kCountWithin);
    tickUntil([] { return false; }, 600ms);  // a read later: nothing more may come
    const std::vector<port_change> changes = takeChanges();
    const std::string counts = countsText();
    std::string expectedCounts;
    for (const Input& each : kInputs)
        expectedCounts += std::string(expectedCounts.empty() ? "" : " ") + each.name + "=" +
                          (each.line == input.line ? std::to_string(expected) : "0");
    int counted = 0;
    for (const port_change& change : changes) counted += change.how == PORT_SEEN_COUNTED;
    reportRow(answer.rfind("pulsed", 0) == 0 && counts == expectedCounts &&
                  static_cast<int>(changes.size()) == expected &&
                  alternates(changes, input.line, 0),
              where + ": " + std::to_string(kPulses) + " pulses on " + input.name + " count " +
                  std::to_string(expected) + " (host: " + answer + "; " + describe(changes) + ")",
              "host: " + answer + "; counts " + counts + "; changes " + describe(changes));
    return counted / 2;
}

}  // namespace

void runCounterRows(HostLink& link, const std::string& settings, const std::string& where) {
    if (openForCounting(link, settings, where)) {
        runReadEdges(link, where);
        int unread = 0;
        for (const Input& input : kInputs) unread += runPulses(link, input, where);
        const int all = kPulses * static_cast<int>(std::size(kInputs));
        reportRow(unread > 0,
                  where + ": a pulse no read saw counts 2 all the same (" + std::to_string(unread) +
                      " of " + std::to_string(all) + " pulses came from the counts alone)",
                  "no pulse came through the driver's counts alone: each was read, or lost");
    }
    link.ask("inputs none");
    OPENCOM(settings.c_str());
    RTS(0);
    DTR(0);
    TXD(0);
}
