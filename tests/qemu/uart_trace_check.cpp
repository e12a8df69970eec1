// Judges, on the host, what the programs in the guest could not see
// themselves: the register writes QEMU's "-trace serial_write" recorded for the
// emulated UART. It replays them through a model of the 16550's registers and
// checks each "check MARKER CONDITION | WHAT" line the guest printed against
// the writes between that marker and the next one. The guest's own "ok" and
// "FAIL" rows are passed through, and the whole ends with the count.
//
// Usage: uart_trace_check TRACE_FILE GUEST_RESULTS_FILE
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// 16550 register offsets and bits, as the 8250 driver programs them.
constexpr int kDivisorLow = 0, kDivisorHigh = 1;  // while DLAB is set
constexpr int kLineControl = 3, kModemControl = 4, kScratch = 7;
constexpr int kLcrDlab = 0x80, kLcrBreak = 0x40;
// Word length, stop bits and parity enable; even and stick parity count only
// with parity enabled (Linux sets "even" for no parity as well).
constexpr int kLcrFraming = 0x0f, kLcrParityEnable = 0x08, kLcrParityKind = 0x30;
constexpr int kMcrDtr = 0x01, kMcrRts = 0x02;

struct RegisterWrite {
    int offset;
    int value;
    double seconds;  // when QEMU traced it ("-msg timestamp=on"), -1 when unknown
};

// "PID@SECONDS.MICROSECONDS:serial_write ...": the host's time of the write.
double timeOf(const std::string& line) {
    const auto at = line.find('@');
    if (at == std::string::npos) return -1;
    unsigned long long seconds = 0, microseconds = 0;
    if (std::sscanf(line.c_str() + at + 1, "%llu.%llu:", &seconds, &microseconds) != 2) return -1;
    return static_cast<double>(seconds) + static_cast<double>(microseconds) / 1e6;
}

std::vector<RegisterWrite> readTrace(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<RegisterWrite> writes;
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("serial_write write addr ");
        unsigned offset = 0, value = 0;
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "serial_write write addr 0x%x val 0x%x", &offset,
                        &value) == 2)
            writes.push_back({static_cast<int>(offset), static_cast<int>(value), timeOf(line)});
    }
    return writes;
}

// What one write does to the lines and the framing, as the checks see it.
struct Event {
    enum Kind { Divisor, LineControl, ModemControl, Other } kind;
    int lcr;  // after the write
    int mcr;
    int divisor;
    double seconds = -1;  // the write's, -1 when unknown
};

// The UART as the writes leave it. QEMU's one trace serves both UARTs, so the
// replay starts at the first marker, after which only the UART under test is
// written (the guest keeps its console quiet until the end).
class UartModel {
public:
    Event apply(const RegisterWrite& write) {
        Event::Kind kind = Event::Other;
        if ((lcr_ & kLcrDlab) && (write.offset == kDivisorLow || write.offset == kDivisorHigh)) {
            const int shift = write.offset == kDivisorLow ? 0 : 8;
            divisor_ = (divisor_ & ~(0xff << shift)) | (write.value << shift);
            kind = Event::Divisor;
        } else if (write.offset == kLineControl) {
            lcr_ = write.value;
            kind = Event::LineControl;
        } else if (write.offset == kModemControl) {
            mcr_ = write.value;
            kind = Event::ModemControl;
        }
        return {kind, lcr_, mcr_, divisor_};
    }
    Event state() const { return {Event::Other, lcr_, mcr_, divisor_}; }

private:
    int lcr_ = 0, mcr_ = 0, divisor_ = 0;
};

std::string hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

int bitOf(int value, int mask) { return (value & mask) != 0 ? 1 : 0; }

std::string describeControl(const Event& event) {
    if (event.kind == Event::ModemControl)
        return "MCR DTR=" + std::to_string(bitOf(event.mcr, kMcrDtr)) +
               " RTS=" + std::to_string(bitOf(event.mcr, kMcrRts));
    return "LCR break=" + std::to_string(bitOf(event.lcr, kLcrBreak));
}

// A write that switches a line: the modem-control register, or the
// line-control register outside a divisor update.
bool switchesALine(const Event& event) {
    return event.kind == Event::ModemControl ||
           (event.kind == Event::LineControl && !(event.lcr & kLcrDlab));
}

// The events of each marked step, keyed by marker.
using Steps = std::map<int, std::vector<Event>>;

Steps splitIntoSteps(const std::vector<RegisterWrite>& writes) {
    Steps steps;
    UartModel uart;
    std::vector<Event>* current = nullptr;
    for (const RegisterWrite& write : writes) {
        if (write.offset == kScratch) {
            if (steps.count(write.value))
                throw std::runtime_error("marker " + hex(write.value) + " written twice");
            current = &steps[write.value];
            // Where the UART stands as the step begins.
            current->push_back(uart.state());
            continue;
        }
        Event event = uart.apply(write);
        event.seconds = write.seconds;
        if (current) current->push_back(event);
    }
    return steps;
}

// Each check returns the reason its condition does not hold, or nothing.
using Verdict = std::optional<std::string>;
using Events = std::vector<Event>;

bool isDivisorWrite(const Event& event) { return event.kind == Event::Divisor; }

// The step programmed the divisor latch and left the UART at this divisor
// and framing.
Verdict checkSettings(const Events& events, int divisor, int framing) {
    if (std::none_of(events.begin(), events.end(), isDivisorWrite)) return "no divisor latch write";
    const Event& last = events.back();
    const int framingBits = kLcrFraming | (bitOf(last.lcr, kLcrParityEnable) ? kLcrParityKind : 0);
    if (last.divisor == divisor && (last.lcr & framingBits) == framing && !(last.lcr & kLcrDlab))
        return std::nullopt;
    return "UART left at divisor " + std::to_string(last.divisor) + ", LCR " + hex(last.lcr) +
           " (expected divisor " + std::to_string(divisor) + ", LCR " + hex(framing) + ")";
}

// At the end of the step the UART runs at this divisor and framing, whether
// the step wrote them or the driver found them already set.
Verdict checkAt(const Events& events, int divisor, int framing) {
    const Event& last = events.back();
    const int framingBits = kLcrFraming | (bitOf(last.lcr, kLcrParityEnable) ? kLcrParityKind : 0);
    if (last.divisor == divisor && (last.lcr & framingBits) == framing && !(last.lcr & kLcrDlab))
        return std::nullopt;
    return "UART at divisor " + std::to_string(last.divisor) + ", LCR " + hex(last.lcr) +
           " (expected divisor " + std::to_string(divisor) + ", LCR " + hex(framing) + ")";
}

Verdict checkUnconfigured(const Events& events) {
    const auto write = std::find_if(events.begin(), events.end(), isDivisorWrite);
    if (write == events.end()) return std::nullopt;
    return "the UART was reprogrammed (divisor " + std::to_string(write->divisor) + ")";
}

// The step wrote the line-control register and left the break bit so.
Verdict checkBreak(const Events& events, int expected) {
    const auto last = std::find_if(events.rbegin(), events.rend(), [](const Event& event) {
        return event.kind == Event::LineControl && !(event.lcr & kLcrDlab);
    });
    if (last == events.rend()) return "no line-control write";
    const int got = bitOf(last->lcr, kLcrBreak);
    if (got == expected) return std::nullopt;
    return "LCR " + hex(last->lcr) + " has break " + std::to_string(got);
}

// The step's last three line switches: RTS off with DTR still on, then DTR
// off, then the break released.
Verdict checkOffOrder(const Events& events) {
    Events switches;
    std::copy_if(events.begin(), events.end(), std::back_inserter(switches), switchesALine);
    const std::string expected = "MCR DTR=1 RTS=0, MCR DTR=0 RTS=0, LCR break=0";
    std::string got;
    for (auto it = switches.size() < 3 ? switches.begin() : switches.end() - 3;
         it != switches.end(); ++it)
        got += (got.empty() ? "" : ", ") + describeControl(*it);
    if (got == expected) return std::nullopt;
    return "last line switches were \"" + got + "\", expected \"" + expected + "\"";
}

// The pulse at open: the open raised DTR and RTS from both off, and the
// library lowered both again before any setting was written (no divisor or
// line-control write between). How long they were up goes into note.
Verdict checkPulse(const Events& events, std::string& note) {
    constexpr int kBoth = kMcrDtr | kMcrRts;
    int mcr = events.front().mcr;
    const Event* raised = nullptr;
    int settingsBetween = 0;
    for (const Event& event : events) {
        if (event.kind == Event::Divisor || event.kind == Event::LineControl) {
            settingsBetween += raised != nullptr;
        } else if (event.kind == Event::ModemControl) {
            if (!raised && (mcr & kBoth) == 0 && (event.mcr & kBoth) == kBoth) raised = &event;
            if (raised && (event.mcr & kBoth) == 0) {
                char text[80];
                std::snprintf(text, sizeof text, "DTR and RTS up for %.0f us",
                              (event.seconds - raised->seconds) * 1e6);
                note = raised->seconds < 0 ? "no time in the trace" : text;
                if (settingsBetween == 0) return std::nullopt;
                return note + ", with " + std::to_string(settingsBetween) +
                       " settings written before they were lowered";
            }
            mcr = event.mcr;
        }
    }
    return raised ? "DTR and RTS were raised and never lowered" : "the open raised no lines";
}

// The start on a port whose DTR and RTS were on: the library lowers both at
// once right after the open, so the start sequence's RTS(0) and DTR(0) find
// them off and write nothing; TXD(0) releases the break last. Neither line
// is switched on meanwhile.
Verdict checkStartOrder(const Events& events) {
    Events switches;
    std::copy_if(events.begin() + 1, events.end(), std::back_inserter(switches), switchesALine);
    std::string got;
    for (const Event& event : switches) got += (got.empty() ? "" : ", ") + describeControl(event);
    const std::string expected = "MCR DTR=0 RTS=0, LCR break=0";
    const bool raised = std::any_of(switches.begin(), switches.end(), [](const Event& event) {
        return event.kind == Event::ModemControl && (event.mcr & (kMcrDtr | kMcrRts));
    });
    if (!raised && got.size() >= expected.size() &&
        got.compare(got.size() - expected.size(), expected.size(), expected) == 0)
        return std::nullopt;
    return "line switches were \"" + got + "\", expected them to end \"" + expected +
           "\" with neither line raised";
}

// What the lines did in a step: each change of DTR and RTS (a modem-control
// write that changed either) as "D<dtr>R<rts>", each change of the break bit
// as "B<break>", with the write's time.
struct LineChange {
    std::string label;
    double seconds;
};

std::vector<LineChange> lineChanges(const Events& events) {
    std::vector<LineChange> changes;
    int mcr = events.front().mcr, lcr = events.front().lcr;
    for (const Event& event : events) {
        if (event.kind == Event::ModemControl &&
            (event.mcr & (kMcrDtr | kMcrRts)) != (mcr & (kMcrDtr | kMcrRts)))
            changes.push_back({"D" + std::to_string(bitOf(event.mcr, kMcrDtr)) + "R" +
                                   std::to_string(bitOf(event.mcr, kMcrRts)),
                               event.seconds});
        if (event.kind == Event::LineControl && (event.lcr & kLcrBreak) != (lcr & kLcrBreak))
            changes.push_back({"B" + std::to_string(bitOf(event.lcr, kLcrBreak)), event.seconds});
        mcr = event.mcr;
        lcr = event.lcr;
    }
    return changes;
}

std::string labelsOf(const std::vector<LineChange>& changes) {
    std::string text;
    for (const LineChange& change : changes) text += (text.empty() ? "" : " ") + change.label;
    return text;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

// A "timed" condition's pattern: the changes in order and, before each, the
// gap asked for since the change before it (ms, -1 where none is asked).
struct TimedPattern {
    std::vector<std::string> labels;
    std::vector<double> gapBefore;
    std::string text() const {
        std::string joined;
        for (const std::string& label : labels) joined += (joined.empty() ? "" : " ") + label;
        return joined;
    }
};

// The pattern, then after "=" what the program reported for each asked gap
// of each run, in order.
TimedPattern readPattern(std::istringstream& words, std::vector<double>& reported) {
    TimedPattern pattern;
    double asked = -1;
    for (std::string word; words >> word && word != "=";) {
        if (word[0] == '~') {
            asked = std::stod(word.substr(1));
            continue;
        }
        pattern.labels.push_back(word);
        pattern.gapBefore.push_back(asked);
        asked = -1;
    }
    for (double ms; words >> ms;) reported.push_back(ms);
    return pattern;
}

// Where the pattern's changes come one right after the other, each start.
std::vector<std::size_t> occurrences(const std::vector<LineChange>& changes,
                                     const TimedPattern& pattern) {
    std::vector<std::size_t> starts;
    const std::size_t length = pattern.labels.size();
    for (std::size_t at = 0; length > 0 && at + length <= changes.size(); ++at) {
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i)
            same = changes[at + i].label == pattern.labels[i];
        if (!same) continue;
        starts.push_back(at);
        at += length - 1;
    }
    return starts;
}

// The gaps asked for between changes i - 1 and i of each run, in ms.
std::vector<double> gapsOf(const std::vector<LineChange>& changes,
                           const std::vector<std::size_t>& starts, std::size_t i) {
    std::vector<double> gaps;
    for (const std::size_t at : starts)
        gaps.push_back((changes[at + i].seconds - changes[at + i - 1].seconds) * 1e3);
    return gaps;
}

// "timed PLAN_MS AGREE_MS RUNS CHANGE [~MS] CHANGE ... = REPORTED...": the
// step ran the pattern RUNS times, its changes in this order one right after
// the other each time. Where "~MS" stands between two changes, the gap
// between their writes is a wait the program reported (REPORTED, run by run,
// wait by wait): each within AGREE_MS of what the program said, none shorter
// than MS less 0.1 ms (a wait ends at a deadline, never before), and their
// median within PLAN_MS of MS. The gaps go into note.
Verdict checkTimed(std::istringstream& words, const Events& events, std::string& note) {
    double planTolerance = 0, agreement = 0;
    std::size_t runs = 0;
    words >> planTolerance >> agreement >> runs;
    std::vector<double> reported;
    const TimedPattern pattern = readPattern(words, reported);
    const auto changes = lineChanges(events);
    const auto starts = occurrences(changes, pattern);
    if (starts.size() != runs || runs == 0)
        return "the lines changed \"" + labelsOf(changes) + "\": \"" + pattern.text() + "\" " +
               std::to_string(starts.size()) + " times, not " + std::to_string(runs);
    const auto asked = std::count_if(pattern.gapBefore.begin(), pattern.gapBefore.end(),
                                     [](double ms) { return ms >= 0; });
    if (reported.size() != runs * static_cast<std::size_t>(asked))
        return std::to_string(reported.size()) + " waits reported for " + std::to_string(runs) +
               " runs of " + std::to_string(asked);
    std::string off;
    for (std::size_t i = 1, wait = 0; i < pattern.labels.size(); ++i) {
        if (pattern.gapBefore[i] < 0) continue;
        const auto gaps = gapsOf(changes, starts, i);
        double apart = 0;
        for (std::size_t run = 0; run < runs; ++run)
            apart = std::max(apart, std::abs(gaps[run] - reported[run * asked + wait]));
        ++wait;
        char text[200];
        std::snprintf(text, sizeof text,
                      "%s→%s median %.3f ms (%.3f to %.3f), asked %.0f, reported off by at most "
                      "%.3f",
                      pattern.labels[i - 1].c_str(), pattern.labels[i].c_str(), medianOf(gaps),
                      *std::min_element(gaps.begin(), gaps.end()),
                      *std::max_element(gaps.begin(), gaps.end()), pattern.gapBefore[i], apart);
        note += (note.empty() ? "" : "; ") + std::string(text);
        if (std::abs(medianOf(gaps) - pattern.gapBefore[i]) > planTolerance || apart > agreement ||
            *std::min_element(gaps.begin(), gaps.end()) < pattern.gapBefore[i] - 0.1)
            off += (off.empty() ? "" : "; ") + std::string(text);
    }
    if (off.empty()) return std::nullopt;
    return "a wait off its plan or its report, or short: " + off;
}

// RTS's pulses in the step, as the 8250 wrote them: on-to-off widths in ms.
std::vector<double> rtsPulses(const Events& events) {
    std::vector<double> widths;
    double raised = -1;
    for (const LineChange& change : lineChanges(events)) {
        if (change.label == "D0R1") raised = change.seconds;
        if (change.label == "D0R0" && raised >= 0) {
            widths.push_back((change.seconds - raised) * 1e3);
            raised = -1;
        }
    }
    return widths;
}

// "rts-pulses MS TOLERANCE_MS AGREEMENT_MS W...": as many RTS pulses as the
// guest's widths W; their median on the line MS ± TOLERANCE_MS, and the
// median of how far each W is off its pulse on the line at most AGREEMENT_MS.
Verdict checkRtsPulses(std::istringstream& words, const Events& events, std::string& note) {
    double length = 0, tolerance = 0, agreement = 0;
    words >> length >> tolerance >> agreement;
    std::vector<double> stamped;
    for (double width; words >> width;) stamped.push_back(width);
    const auto onLine = rtsPulses(events);
    if (onLine.size() != stamped.size() || onLine.empty())
        return std::to_string(onLine.size()) + " RTS pulses on the line, " +
               std::to_string(stamped.size()) + " measured";
    std::vector<double> apart;
    for (std::size_t i = 0; i < onLine.size(); ++i)
        apart.push_back(std::abs(stamped[i] - onLine[i]));
    const double medianWidth = medianOf(onLine), medianApart = medianOf(apart);
    char text[200];
    std::snprintf(text, sizeof text,
                  "on the line median %.3f ms (%.3f to %.3f); stamps off the line by median "
                  "%.3f ms, at most %.3f",
                  medianWidth, *std::min_element(onLine.begin(), onLine.end()),
                  *std::max_element(onLine.begin(), onLine.end()), medianApart,
                  *std::max_element(apart.begin(), apart.end()));
    note = text;
    if (std::abs(medianWidth - length) <= tolerance && medianApart <= agreement)
        return std::nullopt;
    return note;
}

double percentileOf(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// "wait-figure MS RUNS": the first RUNS gaps between line changes; p50 and p99 of their
// length less MS go into note.
Verdict checkWaitFigure(std::istringstream& words, const Events& events, std::string& note) {
    double planned = 0;
    std::size_t runs = 0;
    words >> planned >> runs;
    const auto changes = lineChanges(events);
    std::vector<double> late;
    // The first RUNS gaps; the close may switch once more after them.
    for (std::size_t i = 1; i < changes.size() && late.size() < runs; ++i)
        late.push_back((changes[i].seconds - changes[i - 1].seconds) * 1e3 - planned);
    if (late.size() != runs || runs == 0)
        return std::to_string(late.size()) + " waits on the line, " + std::to_string(runs) + " run";
    char text[120];
    std::snprintf(text, sizeof text, "W0.1 on the 8250 less %.0f ms: p50 %.3f ms, p99 %.3f ms",
                  planned, percentileOf(late, 0.5), percentileOf(late, 0.99));
    note = text;
    return std::nullopt;
}

Verdict judge(const std::string& condition, const Events& events, std::string& note) {
    std::istringstream words(condition);
    std::string name;
    words >> name;
    if (name == "settings") {
        int divisor = 0, framing = 0;
        words >> divisor >> std::hex >> framing;
        return checkSettings(events, divisor, framing);
    }
    if (name == "at") {
        int divisor = 0, framing = 0;
        words >> divisor >> std::hex >> framing;
        return checkAt(events, divisor, framing);
    }
    if (name == "unconfigured") return checkUnconfigured(events);
    if (name == "break") {
        int expected = 0;
        words >> expected;
        return checkBreak(events, expected);
    }
    if (name == "off-order") return checkOffOrder(events);
    if (name == "pulse") return checkPulse(events, note);
    if (name == "start-order") return checkStartOrder(events);
    if (name == "timed") return checkTimed(words, events, note);
    if (name == "rts-pulses") return checkRtsPulses(words, events, note);
    if (name == "wait-figure") return checkWaitFigure(words, events, note);
    return "unknown condition \"" + condition + "\"";
}

// Counts the rows as it prints them.
class Tally {
public:
    void row(bool ok, const std::string& what, const std::string& why) {
        ++(ok ? passed_ : failed_);
        std::cout << (ok ? "ok " + what : "FAIL " + what + ": " + why) << '\n';
    }
    // The closing line; true when every row passed and there was one at all.
    bool close() const {
        std::cout << passed_ << " passed, " << failed_ << " failed\n";
        return failed_ == 0 && passed_ > 0;
    }

private:
    int passed_ = 0, failed_ = 0;
};

void judgeCheckLine(const std::string& line, const Steps& steps, Tally& tally) {
    int marker = 0;
    char condition[128] = {};
    const auto bar = line.find(" | ");
    if (bar == std::string::npos ||
        std::sscanf(line.c_str(), "check %d %127[^|]", &marker, condition) != 2) {
        tally.row(false, line, "unreadable check line");
        return;
    }
    std::string conditionText = condition;
    conditionText.erase(conditionText.find_last_not_of(' ') + 1);
    const std::string what = line.substr(bar + 3) + " [trace: " + conditionText + "]";
    const auto step = steps.find(marker);
    if (step == steps.end()) {
        tally.row(false, what, "marker " + std::to_string(marker) + " not in the trace");
        return;
    }
    std::string note;
    const auto why = judge(conditionText, step->second, note);
    tally.row(!why, note.empty() ? what : what + " (" + note + ")", why.value_or(""));
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: uart_trace_check TRACE_FILE GUEST_RESULTS_FILE\n";
        return 2;
    }
    Tally tally;
    try {
        const Steps steps = splitIntoSteps(readTrace(argv[1]));
        std::ifstream results(argv[2]);
        if (!results) throw std::runtime_error(std::string("cannot read ") + argv[2]);
        std::string line;
        while (std::getline(results, line)) {
            if (line.rfind("ok ", 0) == 0) {
                tally.row(true, line.substr(3), "");
            } else if (line.rfind("FAIL ", 0) == 0) {
                const auto colon = line.find(": ", 5);
                tally.row(false, line.substr(5, colon - 5),
                          colon == std::string::npos ? "" : line.substr(colon + 2));
            } else if (line.rfind("check ", 0) == 0) {
                judgeCheckLine(line, steps, tally);
            }
        }
    } catch (const std::exception& error) {
        tally.row(false, "read the guest's results and the register trace", error.what());
    }
    return tally.close() ? 0 : 1;
}
