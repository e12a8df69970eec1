// Judges, on the host, what the programs in the guest could not see
// themselves: the register writes QEMU's "-trace serial_write" recorded for the
// emulated UART. It replays them through a model of the 16550's registers and
// checks each "check MARKER CONDITION | WHAT" line the guest printed against
// the writes between that marker and the next one. The guest's own "ok" and
// "FAIL" rows are passed through, and the whole ends with the count.
//
// Usage: uart_trace_check TRACE_FILE GUEST_RESULTS_FILE
#include <algorithm>
#include <cstdio>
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
