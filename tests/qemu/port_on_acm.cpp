// Runs the port library, linked as the program links it, against Linux's
// cdc_acm driver on a CDC-ACM gadget of the guest's own (acm_gadget.h): the
// adapter most boards are today (/dev/ttyACM0). What the library switches is
// read off the bus (usbmon, usb_monitor.h), what it reads is driven from the
// gadget side; unbinding the gadget from its controller pulls it out.
//
// cdc_acm differs from the other rigs' drivers: it makes CTS up (always on),
// its device here cannot send a break (TIOCSBRK fails with EOPNOTSUPP), and
// DCD and DSR are what the device reports in its notifications.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acm_gadget.h"
#include "device_watch.h"
#include "guest_listing.h"
#include "port.h"
#include "port_messages.h"
#include "rig_report.h"
#include "usb_monitor.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kDevice[] = "/dev/ttyACM0";
const GadgetStrings kStrings{"Linetester Rig", "CDC-ACM Gadget", "RIG-ACM-0001", "1d6b", "0104"};

// Bounds: a loss is seen within 100 ms of the unplug, the port is back
// within 2 s of the plug (the library looks every half second; the guest
// enumerates the gadget in about half a second).
constexpr auto kLostBound = 100ms;
constexpr auto kBackBound = 2s;
constexpr int kReplugCycles = 3;
// Time for what a call set off to reach the bus and come back.
constexpr auto kSettle = 150ms;

// SET_CONTROL_LINE_STATE's bits.
constexpr unsigned kDtrBit = 0x1, kRtsBit = 0x2;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string figure(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    return text;
}

std::string portText() {
    char text[256];
    PORTTEXT(text, sizeof text);
    return text;
}

bool nodeExists() {
    struct stat node {};
    return ::stat(kDevice, &node) == 0;
}

bool awaitNode(bool present, std::chrono::milliseconds most) {
    const auto deadline = Clock::now() + most;
    while (nodeExists() != present) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// "0003 0000": the values of the SET_CONTROL_LINE_STATE requests, in order.
std::vector<unsigned> lineStates(const std::vector<ControlTransfer>& transfers) {
    std::vector<unsigned> values;
    for (const ControlTransfer& each : transfers)
        if (each.isLineState()) values.push_back(each.value);
    return values;
}

std::string describe(const std::vector<unsigned>& values) {
    std::string text;
    for (const unsigned value : values) {
        char word[8];
        std::snprintf(word, sizeof word, "%04x", value);
        text += (text.empty() ? "" : " ") + std::string(word);
    }
    return text.empty() ? "none" : text;
}

std::string describe(const std::vector<ControlTransfer>& transfers) {
    std::string text;
    for (const ControlTransfer& each : transfers)
        text += (text.empty() ? "" : "; ") + each.describe();
    return text.empty() ? "none" : text;
}

// ---------------------------------------------------------------------------
// The listing

void runListing() {
    const ListingRun run = runProgramListing();
    const std::string line = listedLine(run, kDevice);
    const auto shows = [&line](const std::string& part) {
        return !part.empty() && line.find(part) != std::string::npos;
    };
    const std::string usbId = kStrings.vendor + ":" + kStrings.product;
    reportRow(run.status == 0 && shows(kStrings.maker) && shows(kStrings.model) &&
                  shows(kStrings.serial) && shows(usbId),
              "linetester --list shows \"" + line + "\"",
              "the gadget is \"" + kStrings.maker + "\", \"" + kStrings.model + "\", \"" +
                  kStrings.serial + "\", " + usbId + "; exit status " + std::to_string(run.status));
    reportListingOpensNothing(run);
}

// ---------------------------------------------------------------------------
// Opening: settings, and the pulse the open makes on DTR and RTS

struct OpenCase {
    const char* text;
    const char* coding;  // SET_LINE_CODING's data as usbmon writes it
    const char* shown;
};

// The first differs from cdc_acm's own default (9600 8N1) in every part, so
// the second must really be applied to pass.
const OpenCase kOpenCases[] = {
    {"COM1:19200,E,7,2", "004b0000 020207", "19200 7E2"},
    {"COM1:9600,N,8,1", "80250000 000008", "9600 8N1"},
};

// The start sequence as the window makes it: RTS, DTR and TXD off.
void startSequence() {
    RTS(0);
    DTR(0);
    TXD(0);
}

void runOpenCase(UsbMonitor& bus, const OpenCase& row, std::vector<double>& pulses) {
    const std::size_t mark = bus.mark();
    const int opened = OPENCOM(row.text);
    startSequence();
    std::this_thread::sleep_for(kSettle);
    const std::vector<ControlTransfer> seen = bus.since(mark);
    std::string coding = "none";
    for (const ControlTransfer& each : seen)
        if (each.isLineCoding()) coding = each.data;
    reportRow(
        opened == 1 && PORTSTATE() == PORT_OPEN && coding == row.coding,
        std::string("OPENCOM(\"") + row.text + "\") returns 1 and " + row.shown +
            " reaches the bus (SET_LINE_CODING " + coding + ")",
        "returned " + std::to_string(opened) + ", expected " + row.coding + "; " + portText());

    const OpenPulse pulse = openPulse(seen, [](const ControlTransfer& each) {
        if (!each.isLineState()) return LineChange::Other;
        if ((each.value & (kDtrBit | kRtsBit)) == (kDtrBit | kRtsBit)) return LineChange::BothUp;
        return (each.value & (kDtrBit | kRtsBit)) == 0 ? LineChange::BothDown : LineChange::Other;
    });
    if (pulse.lowered) pulses.push_back(pulse.ms);
    reportRow(pulse.raised && pulse.lowered && pulse.between.empty(),
              std::string("at OPENCOM(\"") + row.text +
                  "\"): DTR and RTS, raised by the kernel's open, are lowered by the very next "
                  "control transfer, " +
                  (pulse.lowered ? figure(pulse.ms) : std::string("never")) + " later",
              "between them: " + describe(pulse.between) + "; all: " + describe(seen));
    // The start sequence switches nothing that is not off already: the bus
    // sees the open and the lowering, after the close of the port before.
    const std::vector<unsigned> states = lineStates(seen);
    const bool startOk = states.size() >= 2 && states[states.size() - 2] == 0x3 &&
                         states.back() == 0x0 && LEVEL(PORT_DTR) == 0 && LEVEL(PORT_RTS) == 0;
    reportRow(startOk,
              std::string("start sequence after OPENCOM(\"") + row.text +
                  "\"): DTR and RTS end off, the bus saw " + describe(states),
              "LEVEL DTR " + std::to_string(LEVEL(PORT_DTR)) + ", RTS " +
                  std::to_string(LEVEL(PORT_RTS)));
}

void runOpenCases(UsbMonitor& bus) {
    std::vector<double> pulses;
    for (const OpenCase& row : kOpenCases) runOpenCase(bus, row, pulses);
    // The start sequence's TXD(0) is refused as well: the adapter has no
    // break to end, which the status line says rather than hiding.
    const std::string shown = std::string("COM1 ") + kDevice + " · " + kStrings.model +
                              " · 9600 8N1 · TXD not switched: this adapter cannot send a break";
    reportRow(portText() == shown, "PORTTEXT \"" + portText() + "\"", "expected \"" + shown + "\"");
    std::string figures;
    for (const double ms : pulses) figures += (figures.empty() ? "" : ", ") + figure(ms);
    std::printf("guest: pulse at open on cdc_acm (bus, raise to lower): %s\n",
                figures.empty() ? "none" : figures.c_str());
}

// ---------------------------------------------------------------------------
// Switches on the bus, in order

struct SwitchStep {
    const char* what;
    void (*call)(int);
    int on;
    unsigned state;  // SET_CONTROL_LINE_STATE after it
};

const SwitchStep kSwitchSteps[] = {
    {"DTR(1)", DTR, 1, 0x1}, {"RTS(1)", RTS, 1, 0x3}, {"DTR(0)", DTR, 0, 0x2},
    {"RTS(0)", RTS, 0, 0x0}, {"RTS(1)", RTS, 1, 0x2}, {"DTR(1)", DTR, 1, 0x3},
};

void runSwitches(UsbMonitor& bus) {
    const std::size_t mark = bus.mark();
    std::vector<unsigned> expected;
    std::string calls;
    for (const SwitchStep& step : kSwitchSteps) {
        step.call(step.on);
        expected.push_back(step.state);
        calls += (calls.empty() ? "" : ", ") + std::string(step.what);
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(kSettle);
    const std::vector<unsigned> seen = lineStates(bus.since(mark));
    reportRow(seen == expected && LEVEL(PORT_DTR) == 1 && LEVEL(PORT_RTS) == 1,
              calls + " reach the bus in order: " + describe(seen),
              "expected " + describe(expected));
}

// ---------------------------------------------------------------------------
// DCD and DSR from the gadget side; CTS not reported; TXD refused

struct Inputs {
    std::int32_t cts, dcd, dsr, ri;
};

Inputs readInputs() { return {CTS(), DCD(), DSR(), RI()}; }

std::string describe(const Inputs& in) {
    char text[64];
    std::snprintf(text, sizeof text, "CTS=%d DCD=%d DSR=%d RI=%d", in.cts, in.dcd, in.dsr, in.ri);
    return text;
}

// Reads every millisecond until DCD and DSR are at level, for at most a second.
std::optional<double> awaitCarrier(int level) {
    const auto start = Clock::now();
    while (Clock::now() - start < 1s) {
        const Inputs in = readInputs();
        if (in.dcd == level && in.dsr == level) return msBetween(start, Clock::now());
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

void runCarrierRows(AcmGadget& gadget) {
    RESETCHANGES();
    struct Step {
        const char* what;
        bool open;
        int level;
        int changes;  // of DCD and of DSR since the reset
    };
    const Step steps[] = {{"the gadget side opens", true, 1, 1},
                          {"the gadget side closes", false, 0, 2},
                          {"the gadget side opens again", true, 1, 3}};
    for (const Step& step : steps) {
        if (step.open)
            gadget.openFarEnd();
        else
            gadget.closeFarEnd();
        const auto took = awaitCarrier(step.level);
        std::this_thread::sleep_for(50ms);
        const Inputs in = readInputs();
        const int dcd = CHANGES(PORT_DCD), dsr = CHANGES(PORT_DSR);
        reportRow(took && in.dcd == step.level && in.dsr == step.level && in.ri == 0 &&
                      dcd == step.changes && dsr == step.changes,
                  std::string(step.what) + ": DCD and DSR read " + std::to_string(step.level) +
                      " after " + (took ? figure(*took) : std::string("never")) + ", " +
                      std::to_string(dcd) + " and " + std::to_string(dsr) + " changes",
                  describe(in) + ", expected " + std::to_string(step.changes) + " changes each");
    }
}

void runCtsRows() {
    int notMinusOne = 0, ones = 0;
    for (int read = 0; read < 200; ++read) {
        const std::int32_t cts = CTS();
        notMinusOne += cts != -1;
        ones += cts == 1;
        std::this_thread::sleep_for(1ms);
    }
    char driver[64] = {};
    const std::int32_t reported = LINEREPORTED(PORT_CTS, driver, sizeof driver);
    char dcdDriver[64] = {};
    const std::int32_t dcdReported = LINEREPORTED(PORT_DCD, dcdDriver, sizeof dcdDriver);
    reportRow(notMinusOne == 0 && LEVEL(PORT_CTS) == -1 && CHANGES(PORT_CTS) == -1,
              "CTS reads -1 (not reported) in 200 of 200 reads, never the driver's made-up 1",
              std::to_string(ones) + " reads of 1, " + std::to_string(notMinusOne) +
                  " not -1; LEVEL " + std::to_string(LEVEL(PORT_CTS)));
    reportRow(reported == 0 && std::string(driver) == "cdc_acm" && dcdReported == 1,
              "LINEREPORTED: CTS 0 by \"" + std::string(driver) + "\", DCD " +
                  std::to_string(dcdReported),
              "CTS " + std::to_string(reported) + ", DCD " + std::to_string(dcdReported));
}

void runBreakRows(UsbMonitor& bus) {
    const std::size_t mark = bus.mark();
    const std::string said = "TXD not switched: this adapter cannot send a break";
    TXD(1);
    int levelOnes = 0;
    for (int read = 0; read < 300; ++read) {
        levelOnes += LEVEL(PORT_TXD) == 1;
        std::this_thread::sleep_for(1ms);
    }
    const std::vector<ControlTransfer> seen = bus.since(mark);
    const bool breakSent = std::any_of(seen.begin(), seen.end(),
                                       [](const ControlTransfer& each) { return each.isBreak(); });
    const std::string text = portText();
    reportRow(levelOnes == 0 && LEVEL(PORT_TXD) == -1 && text.find(said) != std::string::npos,
              "TXD(1) is refused and said: \"" + text + "\"",
              "LEVEL(TXD) read 1 " + std::to_string(levelOnes) + " times");
    reportRow(!breakSent && PORTSTATE() == PORT_OPEN && lineStates(seen).empty(),
              "TXD(1): no SEND_BREAK and no other request on the bus, the port stays open",
              describe(seen) + ", state " + std::to_string(PORTSTATE()));
}

// ---------------------------------------------------------------------------
// Unplug and replug with TXD commanded on, which the device cannot do

struct Cycle {
    std::optional<double> lostMs, backMs;  // after the unbind, after the bind
    std::vector<unsigned> states;          // line states on the bus from the bind on
    int raises = 0;                        // opens seen on the bus (0003 or 0001 after 0000)
    bool restored = false;
};

// The kernel's open raises both; counting transfers with DTR and RTS both on
// that follow a state with either off counts the opens.
int countRaises(const std::vector<unsigned>& states) {
    int raises = 0;
    unsigned before = 0;
    for (const unsigned state : states) {
        if (state == (kDtrBit | kRtsBit) && before != state) ++raises;
        before = state;
    }
    return raises;
}

Cycle replug(AcmGadget& gadget, UsbMonitor& bus, PortMessages& messages) {
    Cycle cycle;
    std::size_t from = messages.count();
    auto start = Clock::now();
    gadget.unplug();
    while (Clock::now() - start < 2s && !cycle.lostMs) {
        if (const auto lost = messages.find("device lost", from))
            cycle.lostMs = msBetween(start, lost->at);
        std::this_thread::sleep_for(1ms);
    }
    awaitNode(false, 3s);
    from = messages.count();
    const std::size_t mark = bus.mark();
    start = Clock::now();
    gadget.plug();
    while (Clock::now() - start < 5s && !cycle.backMs) {
        if (const auto back = messages.find("device back", from))
            cycle.backMs = msBetween(start, back->at);
        std::this_thread::sleep_for(1ms);
    }
    // Long enough for three more reopens, were the library to close again.
    std::this_thread::sleep_for(1600ms);
    cycle.states = lineStates(bus.since(mark));
    cycle.raises = countRaises(cycle.states);
    cycle.restored = PORTSTATE() == PORT_OPEN && LEVEL(PORT_DTR) == 1 && LEVEL(PORT_RTS) == 0 &&
                     !cycle.states.empty() && cycle.states.back() == kDtrBit;
    return cycle;
}

void runReplugRows(AcmGadget& gadget, UsbMonitor& bus, PortMessages& messages) {
    DTR(1);
    RTS(0);
    TXD(1);
    std::this_thread::sleep_for(kSettle);
    for (int number = 1; number <= kReplugCycles; ++number) {
        const Cycle cycle = replug(gadget, bus, messages);
        const std::string name = "replug " + std::to_string(number) + ": ";
        reportRow(cycle.lostMs && *cycle.lostMs <= 100.0,
                  name + "unbinding the gadget is \"device lost\" after " +
                      (cycle.lostMs ? figure(*cycle.lostMs) : std::string("never")) + " (bound " +
                      figure(std::chrono::duration<double, std::milli>(kLostBound).count()) + ")",
                  portText());
        reportRow(cycle.backMs && *cycle.backMs <= 2000.0 && cycle.restored,
                  name + "\"device back\" " +
                      (cycle.backMs ? figure(*cycle.backMs) : std::string("never")) +
                      " after binding it again, DTR on and RTS off restored (bus " +
                      describe(cycle.states) + ")",
                  "state " + std::to_string(PORTSTATE()) + ", LEVEL DTR " +
                      std::to_string(LEVEL(PORT_DTR)) + " RTS " + std::to_string(LEVEL(PORT_RTS)) +
                      "; " + portText());
        reportRow(cycle.raises <= 1,
                  name + std::to_string(cycle.raises) +
                      " open pulse on the bus: TXD, which the adapter cannot switch, is said, not "
                      "a reason to open again",
                  "the bus saw " + describe(cycle.states));
    }
}

// ---------------------------------------------------------------------------
// The close sequence, the close, and the wiring check

void runCloseRows(UsbMonitor& bus) {
    const std::size_t mark = bus.mark();
    // From DTR and RTS on: RTS, DTR, TXD off, then the port closes (opening
    // the loopback plug closes the port opened before).
    RTS(1);
    DTR(1);
    std::this_thread::sleep_for(50ms);
    RTS(0);
    DTR(0);
    TXD(0);
    std::this_thread::sleep_for(50ms);
    ::setenv("PORT_COM1", "loopback", 1);
    const int opened = OPENCOM("COM1:9600,N,8,1");
    std::this_thread::sleep_for(kSettle);
    const std::vector<unsigned> seen = lineStates(bus.since(mark));
    const std::vector<unsigned> expected = {0x3, 0x1, 0x0, 0x0};
    reportRow(opened == 1 && seen == expected,
              "close sequence RTS(0), DTR(0), TXD(0) and the close reach the bus in order: " +
                  describe(seen),
              "expected " + describe(expected));
}

void runWiringCheck(AcmGadget& gadget) {
    gadget.openFarEnd();
    const ListingRun run = runProgram({"--check-wiring", kDevice});
    const std::vector<std::string> expected = {
        "RTS → nothing; DTR → nothing; TXD → not switched", "DSR stays on whatever the outputs do",
        "DCD stays on whatever the outputs do", "CTS not reported by this adapter",
        "TXD not switched by this adapter"};
    std::string lines;
    for (const std::string& line : run.lines)
        if (!line.empty()) lines += (lines.empty() ? "" : " | ") + line;
    std::vector<std::string> got;
    for (const std::string& line : run.lines)
        if (!line.empty()) got.push_back(line);
    reportRow(run.status == 0 && got == expected,
              std::string("linetester --check-wiring ") + kDevice + " says: " + lines,
              "exit status " + std::to_string(run.status));
}

}  // namespace

int main() {
    try {
        PortMessages messages;
        AcmGadget gadget(kStrings);
        UsbMonitor bus;
        gadget.plug();
        if (!awaitNode(true, 20s)) {
            reportRow(false, std::string(kDevice) + " appears", "not there after 20 s");
            return 1;
        }
        ::setenv("PORT_COM1", kDevice, 1);
        runListing();
        runOpenCases(bus);
        runSwitches(bus);
        runCarrierRows(gadget);
        runCtsRows();
        reportWatchRows("cdc_acm", true);
        runBreakRows(bus);
        runReplugRows(gadget, bus, messages);
        runCloseRows(bus);
        runWiringCheck(gadget);
    } catch (const std::exception& error) {
        reportRow(false, "drive the CDC-ACM gadget", error.what());
        return 1;
    }
    return 0;
}
