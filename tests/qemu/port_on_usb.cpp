// Runs the port library, linked as the program links it, against Linux's
// ftdi_sio driver on QEMU's emulated FTDI adapter (/dev/ttyUSB0), and asks the
// host (rig_host, over /dev/ttyS1) to pull the adapter out and plug it
// back in. The host side of the adapter loops DTR back as DSR and DCD and RTS
// as CTS, so every input read here went through the driver's status request;
// the host tells which levels and settings reached it. The host also drives
// the inputs for the rows on the driver's edge counts (counter_rows.h).
//
// Polls the inputs every millisecond through every unplug and replug, as the
// window does, and times each call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/open_watch.h"
#include "counter_rows.h"
#include "device_watch.h"
#include "guest_listing.h"
#include "host_link.h"
#include "port.h"
#include "port_messages.h"
#include "rig_report.h"
#include "usb_monitor.h"
#include "usb_timing_rows.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kDevice[] = "/dev/ttyUSB0";
constexpr char kNextDevice[] = "/dev/ttyUSB1";
constexpr char kHostLinkDevice[] = "/dev/ttyS1";

// Bounds, with room for a loaded host: "device lost" came 16-28 ms after the
// unplug on UHCI, and QEMU's xHCI can leave a status read to the kernel's
// 5 s USB timeout.
constexpr auto kLostBound = 100ms;
// Measured from the request to the host, and a loaded host can keep an
// emulated guest from running for tens of milliseconds: a single unplug may
// take this long, while the median of the cycles' unplugs must keep to
// kLostBound.
constexpr auto kLostBoundOnce = 250ms;
constexpr auto kBackBound = 600ms;  // from the node's return
// No input reads 1 later after the adapter is gone, which it is by the time
// the host answers the unplug request (the request itself can take tens of
// milliseconds to reach QEMU on a loaded host).
constexpr auto kStaleBound = 60ms;
constexpr double kCallBoundMs = 1.0;
constexpr auto kLostTimeout = 8s;
constexpr auto kBackTimeout = 12s;
// A node appears about half a second after the plug; with none after this,
// the plug is repeated, at most kMostReplugs times.
constexpr auto kEnumerationTimeout = 3s;
constexpr int kMostReplugs = 2;
constexpr auto kAfterLost = 100ms;  // reads still watched after "device lost"
constexpr int kCycles = 20;
// A library that fails this many cycles in a row fails them all; stopping
// keeps the rig's time bounded.
constexpr int kFailedCyclesToStop = 3;

double toMs(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double msBetween(Clock::time_point from, Clock::time_point to) { return toMs(to - from); }

std::string figure(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    return text;
}

struct Inputs {
    std::int32_t cts, dcd, dsr, ri;
    bool operator==(const Inputs&) const = default;
    bool anyOne() const { return cts == 1 || dcd == 1 || dsr == 1 || ri == 1; }
};

std::string describe(const Inputs& in) {
    char text[80];
    std::snprintf(text, sizeof text, "CTS=%d DCD=%d DSR=%d RI=%d", in.cts, in.dcd, in.dsr, in.ri);
    return text;
}

// How long the library's calls took since the last take.
//
// The guest has one virtual processor, shared by the calling thread, the
// library's own thread and the kernel's USB work, and QEMU runs it on a busy
// host: a call can take over a millisecond of wall time without waiting for
// anything, because the guest's scheduler ran another thread in the middle of
// it (an involuntary context switch) or the host did not run the virtual
// processor at all (no switch: the time shows as the thread's own). A call
// that waits on the device, or on anything else, blocks: a voluntary switch.
// Only those count against the bound; the others are counted apart.
struct CallTimes {
    int calls = 0;
    double worstMs = 0;          // of all calls
    double worstBlockedMs = 0;   // of the calls that blocked: these count
    std::string worstBlockedOn;  // which call that was
    int overPreempted = 0;       // over the bound, switched out involuntarily only
    int overUnswitched = 0;      // over the bound, never switched out

    void add(const CallTimes& other) {
        calls += other.calls;
        worstMs = std::max(worstMs, other.worstMs);
        if (other.worstBlockedMs > worstBlockedMs) {
            worstBlockedMs = other.worstBlockedMs;
            worstBlockedOn = other.worstBlockedOn;
        }
        overPreempted += other.overPreempted;
        overUnswitched += other.overUnswitched;
    }
    bool withinBound() const { return worstBlockedMs <= kCallBoundMs; }
    std::string text() const {
        return std::to_string(calls) + " calls, worst " + figure(worstMs) +
               (worstBlockedOn.empty() ? std::string(", none blocked")
                                       : ", worst that blocked " + figure(worstBlockedMs) + " (" +
                                             worstBlockedOn + ")") +
               "; over " + figure(kCallBoundMs) +
               " but never blocked, left out: " + std::to_string(overPreempted) + " preempted, " +
               std::to_string(overUnswitched) + " not switched out";
    }
};

// The inputs as the window reads them, each call timed, with the calling
// thread's context switches.
class Caller {
public:
    Inputs read() {
        return {timed("CTS", CTS), timed("DCD", DCD), timed("DSR", DSR), timed("RI", RI)};
    }
    template <typename Call>
    void timedSwitch(const char* name, Call call) {
        time(name, [&] { call(); });
    }
    // The calls since the last take, and starts over.
    CallTimes take() { return std::exchange(times_, CallTimes{}); }

private:
    std::int32_t timed(const char* name, std::int32_t (*call)()) {
        std::int32_t value = 0;
        time(name, [&] { value = call(); });
        return value;
    }
    template <typename Call>
    void time(const char* name, Call call) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_THREAD, &before);
        const auto start = Clock::now();
        call();
        const double ms = msBetween(start, Clock::now());
        ::getrusage(RUSAGE_THREAD, &after);
        ++times_.calls;
        times_.worstMs = std::max(times_.worstMs, ms);
        if (after.ru_nvcsw > before.ru_nvcsw) {
            if (ms > times_.worstBlockedMs) {
                times_.worstBlockedMs = ms;
                times_.worstBlockedOn = name;
            }
        } else if (ms > kCallBoundMs) {
            ++(after.ru_nivcsw > before.ru_nivcsw ? times_.overPreempted : times_.overUnswitched);
        }
    }
    CallTimes times_;
};

// Reads until the inputs show what is expected or time runs out, then once
// more a while later, so that a stale reading that happens to look right
// cannot pass.
Inputs awaitInputs(Caller& caller, const Inputs& expected) {
    const auto deadline = Clock::now() + 1s;
    Inputs read = caller.read();
    while (read != expected && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        read = caller.read();
    }
    std::this_thread::sleep_for(50ms);
    return caller.read();
}

// What reached the host side of the adapter (see rig_host).
struct HostView {
    int dtr = -1, rts = -1, sets = -1;
    int pty = -1, ptyStop = -1, baud = -1, data = -1, stop = -1, breakOn = -1, framings = -1;
    char parity = '?';

    std::string lines() const {
        return "host DTR=" + std::to_string(dtr) + " RTS=" + std::to_string(rts) +
               " break=" + std::to_string(breakOn);
    }
    std::string settings() const {
        char text[120];
        std::snprintf(text, sizeof text, "trace %d %c%d%d, pty %d with %d stop bit%s", baud, parity,
                      data, stop, pty, ptyStop, ptyStop == 1 ? "" : "s");
        return text;
    }
};

HostView askHost(HostLink& link) {
    HostView view;
    const std::string lines = link.ask("lines");
    std::sscanf(lines.c_str(), "lines DTR=%d RTS=%d sets=%d", &view.dtr, &view.rts, &view.sets);
    const std::string settings = link.ask("settings");
    std::sscanf(settings.c_str(),
                "settings pty=%d pty_stop=%d baud=%d parity=%c data=%d stop=%d break=%d "
                "framings=%d",
                &view.pty, &view.ptyStop, &view.baud, &view.parity, &view.data, &view.stop,
                &view.breakOn, &view.framings);
    return view;
}

// ---------------------------------------------------------------------------
// What the library tells a window: the listing, the state and its words

std::optional<port_info> listedAdapter() {
    std::vector<port_info> ports(16);
    const int count = PORTLIST(ports.data(), static_cast<int32_t>(ports.size()));
    for (int i = 0; i < count && i < static_cast<int>(ports.size()); ++i)
        if (std::string(ports[i].device) == kDevice) return ports[i];
    return std::nullopt;
}

std::string describe(const port_info& port) {
    return std::string(port.device) + ": maker \"" + port.maker + "\", model \"" + port.model +
           "\", serial \"" + port.serial + "\", " + port.usb_id;
}

// Before the library holds the port: PORTLIST shows the adapter as sysfs
// describes it, and opens nothing in /dev to find out.
void runListing() {
    testsupport::OpenWatch watch({"/dev", "/dev/serial/by-id"});
    const auto listed = listedAdapter();
    const std::vector<std::string> opened = watch.takeOpenedFiles();
    const AdapterInSysfs sysfs = adapterInSysfs("ttyUSB0");
    const bool matches = listed && listed->maker == sysfs.maker && listed->model == sysfs.model &&
                         listed->serial == sysfs.serial && listed->usb_id == sysfs.usbId &&
                         !sysfs.model.empty();
    reportRow(matches, "PORTLIST shows " + (listed ? describe(*listed) : std::string(kDevice)),
              listed ? "sysfs has maker \"" + sysfs.maker + "\", model \"" + sysfs.model +
                           "\", serial \"" + sysfs.serial + "\", " + sysfs.usbId
                     : "it is not listed");
    std::string openedText;
    for (const std::string& path : opened) openedText += " " + path;
    reportRow(opened.empty(), "PORTLIST opens nothing in /dev", "it opened" + openedText);
}

std::string portText() {
    char text[256];
    PORTTEXT(text, sizeof text);
    return text;
}

// ---------------------------------------------------------------------------
// Settings

struct SettingsCase {
    const char* text;
    int baud;
    char parity;
    int data, stop;
};

// The first differs from the driver's own default (9600 8N1) in every part,
// so the second must really be applied to pass.
const SettingsCase kSettingsCases[] = {
    {"COM1:19200,E,7,2", 19200, 'E', 7, 2},
    {"COM1:9600,N,8,1", 9600, 'N', 8, 1},
};

// ftdi_sio's SET_MODEM_CTRL (vendor request 1): the high byte says which
// of DTR (bit 0) and RTS (bit 1) the low byte sets.
LineChange ftdiLineChange(const ControlTransfer& transfer) {
    if (transfer.requestType != 0x40 || transfer.request != 0x01) return LineChange::Other;
    if ((transfer.value & 0x0303) == 0x0303) return LineChange::BothUp;
    if ((transfer.value & 0x0303) == 0x0300) return LineChange::BothDown;
    return LineChange::Other;
}

// The open raises DTR and RTS; the library lowers them with the very next
// control transfer, before the settings.
void reportOpenPulse(UsbMonitor& bus, std::size_t mark, const std::string& text) {
    std::this_thread::sleep_for(100ms);
    const std::vector<ControlTransfer> seen = bus.since(mark);
    const OpenPulse pulse = openPulse(seen, ftdiLineChange);
    std::string between, all;
    for (const ControlTransfer& each : pulse.between) between += " " + each.describe() + ";";
    for (const ControlTransfer& each : seen) all += " " + each.describe() + ";";
    reportRow(pulse.raised && pulse.lowered && pulse.between.empty(),
              "at OPENCOM(\"" + text +
                  "\"): DTR and RTS, raised by the kernel's open, are lowered by the very next "
                  "control transfer, " +
                  (pulse.lowered ? figure(pulse.ms) : std::string("never")) + " later",
              "between them:" + between + " all:" + all);
    if (pulse.lowered)
        std::printf("guest: pulse at open on ftdi_sio (bus): %s\n", figure(pulse.ms).c_str());
}

void runSettingsCases(HostLink& link, UsbMonitor& bus) {
    for (const SettingsCase& row : kSettingsCases) {
        link.ask("mark");
        const std::size_t mark = bus.mark();
        const int opened = OPENCOM(row.text);
        reportOpenPulse(bus, mark, row.text);
        const HostView view = askHost(link);
        const bool reached = view.baud == row.baud && view.parity == row.parity &&
                             view.data == row.data && view.stop == row.stop &&
                             view.pty == row.baud && view.ptyStop == row.stop && view.framings > 0;
        char expected[32];
        std::snprintf(expected, sizeof expected, "%d %c%d%d", row.baud, row.parity, row.data,
                      row.stop);
        reportRow(opened == 1 && reached,
                  std::string("OPENCOM(\"") + row.text + "\") returns 1 and " + expected +
                      " reaches the adapter (" + view.settings() + ")",
                  "returned " + std::to_string(opened) + ", " + std::to_string(view.framings) +
                      " framing requests");
    }
    // The description is the adapter's USB product, where the library names it.
    const std::string text = portText();
    const std::string plain = std::string("COM1 ") + kDevice + " · 9600 8N1";
    const std::string described =
        std::string("COM1 ") + kDevice + " · " + adapterInSysfs("ttyUSB0").model + " · 9600 8N1";
    reportRow(PORTSTATE() == PORT_OPEN && (text == plain || text == described),
              "PORTSTATE is open, PORTTEXT \"" + text + "\"",
              "state " + std::to_string(PORTSTATE()) + ", expected \"" + described + "\"");
}

// ---------------------------------------------------------------------------
// Each output on and off

struct Outputs {
    int dtr, rts, txd;
    // What the host's loopback wiring gives back through the driver.
    Inputs looped() const { return {rts, dtr, dtr, 0}; }
    void command(Caller& caller) const {
        caller.timedSwitch("DTR", [this] { DTR(dtr); });
        caller.timedSwitch("RTS", [this] { RTS(rts); });
        caller.timedSwitch("TXD", [this] { TXD(txd); });
    }
    std::string describe() const {
        return "DTR=" + std::to_string(dtr) + " RTS=" + std::to_string(rts) +
               " TXD=" + std::to_string(txd);
    }
};

// The host holds the commanded outputs, and the break as asked, and the
// adapter was told so since the last mark when `sinceMark`.
std::optional<std::string> hostDiffers(const HostView& view, const Outputs& outputs,
                                       bool sinceMark) {
    if (view.dtr != outputs.dtr || view.rts != outputs.rts || view.breakOn != outputs.txd)
        return view.lines();
    if (sinceMark && (view.sets < 1 || view.framings < 1))
        return view.lines() + " but not driven since the replug (" + std::to_string(view.sets) +
               " switches, " + std::to_string(view.framings) + " framing requests)";
    return std::nullopt;
}

struct LineStep {
    const char* what;
    Outputs after;
};

// One after the other on the same open port, so each row also shows that the
// other lines kept their levels. Linux raises DTR and RTS on open; the
// program switches them off right after OPENCOM, and so does this table.
const LineStep kLineSteps[] = {
    {"RTS(0), DTR(0) after opening", {0, 0, 0}},
    {"DTR(1)", {1, 0, 0}},
    {"RTS(1)", {1, 1, 0}},
    {"DTR(0)", {0, 1, 0}},
    {"RTS(0)", {0, 0, 0}},
    {"TXD(1)", {0, 0, 1}},
    {"TXD(0)", {0, 0, 0}},
};

void runLineSteps(HostLink& link, Caller& caller) {
    for (const LineStep& step : kLineSteps) {
        link.ask("mark");
        step.after.command(caller);
        const Inputs read = awaitInputs(caller, step.after.looped());
        const HostView view = askHost(link);
        const auto differs = hostDiffers(view, step.after, false);
        reportRow(read == step.after.looped() && !differs,
                  std::string(step.what) + ": guest reads " + describe(read) + ", " + view.lines(),
                  "expected " + describe(step.after.looped()) + " and " + step.after.describe() +
                      "; read " + describe(read) + ", " + view.lines());
    }
}

// ---------------------------------------------------------------------------
// Unplug and replug

struct UnplugSeen {
    std::string answer;
    std::optional<double> lostMs, notAnsweringMs;  // after the unplug request
    std::optional<double> nodeGoneMs;
    double answeredMs = -1;  // the host's answer: the adapter is gone by then
    double lastOneMs = -1;   // the last read of a 1
    // The last read of a 1 after the host's answer; negative when none.
    double staleMs() const { return answeredMs < 0 ? lastOneMs : lastOneMs - answeredMs; }
    int onesAfterLost = 0;
    CallTimes calls;

    bool stuck() const { return notAnsweringMs || !lostMs || *lostMs > toMs(kLostBoundOnce); }
};

bool nodeExists() {
    struct stat node {};
    return ::stat(kDevice, &node) == 0;
}

bool nextNodeExists() {
    struct stat node {};
    return ::stat(kNextDevice, &node) == 0;
}

// Asks the host to pull the adapter out and reads the inputs every
// millisecond until "device lost" and the node has gone, and a while after.
UnplugSeen unplug(HostLink& link, PortMessages& messages, Caller& caller) {
    UnplugSeen seen;
    const std::size_t from = messages.count();
    caller.take();
    const auto start = Clock::now();
    std::thread asker([&] {
        try {
            seen.answer = link.ask("unplug");
            seen.answeredMs = msBetween(start, Clock::now());
        } catch (const std::exception& error) {
            seen.answer = error.what();
        }
    });
    std::optional<Clock::time_point> lostAt;
    while (Clock::now() - start < kLostTimeout) {
        const Inputs read = caller.read();
        const auto now = Clock::now();
        if (read.anyOne()) {
            seen.lastOneMs = msBetween(start, now);
            if (lostAt && now > *lostAt) ++seen.onesAfterLost;
        }
        if (!lostAt)
            if (const auto lost = messages.find("device lost", from)) lostAt = lost->at;
        if (!seen.nodeGoneMs && !nodeExists()) seen.nodeGoneMs = msBetween(start, now);
        if (lostAt && seen.nodeGoneMs && now - *lostAt > kAfterLost) break;
        std::this_thread::sleep_for(1ms);
    }
    asker.join();
    seen.calls = caller.take();
    if (lostAt) seen.lostMs = msBetween(start, *lostAt);
    if (const auto notAnswering = messages.find("not answering", from))
        seen.notAnsweringMs = msBetween(start, notAnswering->at);
    return seen;
}

struct PlugSeen {
    std::string answer;
    std::optional<double> nodeMs, backMs;  // after the plug request
    bool nextNode = false;                 // the adapter came back as ttyUSB1
    int replugs = 0;                       // plugs repeated: no node at all
    CallTimes calls;

    std::optional<double> backAfterNodeMs() const {
        if (!nodeMs || !backMs) return std::nullopt;
        return *backMs - *nodeMs;
    }
};

// Asks the host to plug the adapter back in and only reads the inputs every
// millisecond until "device back". Called once the node has gone.
PlugSeen plug(HostLink& link, PortMessages& messages, Caller& caller) {
    PlugSeen seen;
    const std::size_t from = messages.count();
    caller.take();
    const auto start = Clock::now();
    std::thread asker([&] {
        try {
            seen.answer = link.ask("plug");
        } catch (const std::exception& error) {
            seen.answer = error.what();
        }
    });
    auto plugged = start;
    while (Clock::now() - start < kBackTimeout) {
        caller.read();
        const auto now = Clock::now();
        if (!seen.nodeMs && nodeExists()) seen.nodeMs = msBetween(start, now);
        if (!seen.nodeMs && now - plugged > kEnumerationTimeout && !nextNodeExists() &&
            seen.replugs < kMostReplugs) {
            // No node at all: the guest's USB core gave up on the adapter,
            // which happens on a heavily loaded host whatever the library
            // does. Pull it out and plug it in again.
            asker.join();
            asker = std::thread([&] {
                try {
                    link.ask("unplug");
                    seen.answer = link.ask("plug");
                } catch (const std::exception& error) {
                    seen.answer = error.what();
                }
            });
            ++seen.replugs;
            plugged = now;
        }
        if (const auto back = messages.find("device back", from)) {
            seen.backMs = msBetween(start, back->at);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    asker.join();
    seen.calls = caller.take();
    seen.nextNode = nextNodeExists();
    return seen;
}

std::string replugNote(int replugs) {
    if (replugs == 0) return "";
    return "; the guest found no adapter " + std::to_string(replugs) +
           (replugs == 1 ? " time" : " times") + " and it was plugged in again";
}

std::string optionalFigure(const std::optional<double>& ms) {
    return ms ? figure(*ms) : std::string("never");
}

// Rows 3 and 4: one unplug with DTR on, RTS off and TXD on, and the replug.
void runUnplugAndReplug(HostLink& link, PortMessages& messages, Caller& caller) {
    const Outputs held{1, 0, 1};
    held.command(caller);
    const Inputs before = awaitInputs(caller, held.looped());
    reportRow(before == held.looped(),
              "before the unplug: " + held.describe() + " reads " + describe(before),
              "expected " + describe(held.looped()));

    const UnplugSeen out = unplug(link, messages, caller);
    reportRow(out.lostMs && *out.lostMs <= toMs(kLostBoundOnce),
              "unplug: \"device lost\" " + optionalFigure(out.lostMs) +
                  " after asking for it (bound " + figure(toMs(kLostBoundOnce)) +
                  "; the host answered after " + figure(out.answeredMs) + ", the node gone after " +
                  optionalFigure(out.nodeGoneMs) + ")",
              "host: " + out.answer);
    reportRow(
        out.lostMs && out.onesAfterLost == 0,
        "unplug: no input reads 1 after \"device lost\" (" +
            (out.lastOneMs < 0 ? std::string("none after the unplug")
                               : "last 1 read " + figure(out.lastOneMs) + " after the unplug") +
            ")",
        std::to_string(out.onesAfterLost) + " reads of 1 after it");
    reportRow(out.calls.withinBound(),
              "unplug: no library call over 1 ms (" + out.calls.text() + ")",
              "a call that blocked took " + figure(out.calls.worstBlockedMs));
    const std::string lostText = portText();
    // The read that finds the adapter gone meets either the hung-up tty
    // (EIO) or usbserial's port already marked disconnected (ENODEV),
    // whichever the guest's scheduler let happen first.
    const std::string lostPrefix = std::string("COM1: device lost: ") + kDevice + ": ";
    const bool saysLost =
        lostText == lostPrefix + "input/output error" || lostText == lostPrefix + "no such device";
    reportRow(PORTSTATE() == PORT_LOST && saysLost && !listedAdapter(),
              "unplugged: PORTSTATE is lost, PORTTEXT \"" + lostText +
                  "\", PORTLIST leaves the adapter out",
              "state " + std::to_string(PORTSTATE()) + (listedAdapter() ? ", still listed" : ""));

    link.ask("mark");
    const PlugSeen in = plug(link, messages, caller);
    reportRow(out.nodeGoneMs && in.nodeMs && !in.nextNode,
              "replug: the node is back as " + std::string(kDevice) + " " +
                  optionalFigure(in.nodeMs) + " after the plug" + replugNote(in.replugs),
              !out.nodeGoneMs ? "the node never went away"
              : in.nextNode   ? "the adapter came back as " + std::string(kNextDevice)
                              : "host: " + in.answer);
    const auto backAfterNode = in.backAfterNodeMs();
    reportRow(backAfterNode && *backAfterNode <= toMs(kBackBound),
              "replug: \"device back\" " + optionalFigure(backAfterNode) +
                  " after the node (bound " + figure(toMs(kBackBound)) + ")",
              "\"device back\" " + optionalFigure(in.backMs) + " after the plug");
    const Inputs read = awaitInputs(caller, held.looped());
    const HostView view = askHost(link);
    const auto differs = hostDiffers(view, held, true);
    reportRow(read == held.looped() && !differs,
              "replug: " + held.describe() + " again with only polling reads: guest reads " +
                  describe(read) + ", " + view.lines(),
              "read " + describe(read) + "; " + differs.value_or(view.lines()));
    reportRow(in.calls.withinBound(), "replug: no library call over 1 ms (" + in.calls.text() + ")",
              "a call that blocked took " + figure(in.calls.worstBlockedMs));
    const std::string backText = portText();
    const std::string backSuffix = " · device back";
    const bool saysBack =
        backText.size() > backSuffix.size() &&
        backText.rfind(std::string("COM1 ") + kDevice + " · ", 0) == 0 &&
        backText.compare(backText.size() - backSuffix.size(), backSuffix.size(), backSuffix) == 0;
    reportRow(
        PORTSTATE() == PORT_OPEN && saysBack && listedAdapter(),
        "replugged: PORTSTATE is open, PORTTEXT \"" + backText + "\", PORTLIST shows the adapter",
        "state " + std::to_string(PORTSTATE()) + (listedAdapter() ? "" : ", not listed"));
}

// ---------------------------------------------------------------------------
// Cycles

// Consecutive patterns differ in at least two lines.
const Outputs kPatterns[] = {
    {1, 0, 1}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 1},
};

// The kernel's latest messages, for the log of a failed cycle: whether the
// guest saw the adapter go and come back at all.
void printKernelMessages(const std::string& when) {
    constexpr std::size_t kKept = 8;
    std::vector<std::string> latest;
    if (const int kmsg = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC); kmsg >= 0) {
        char record[1024];
        for (ssize_t got; (got = ::read(kmsg, record, sizeof record - 1)) > 0;) {
            record[got] = '\0';
            const char* text = std::strchr(record, ';');
            latest.emplace_back(text ? text + 1 : record);
            if (latest.size() > kKept) latest.erase(latest.begin());
        }
        ::close(kmsg);
    }
    for (std::string& line : latest) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::printf("guest: %s: kernel: %s\n", when.c_str(), line.c_str());
    }
    std::fflush(stdout);
}

int countOpenFds() {
    int count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(fds);
    }
    return count - 1;  // the listing's own
}

int countThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

struct Spread {
    std::vector<double> values;
    std::vector<double> sorted() const {
        std::vector<double> copy = values;
        std::sort(copy.begin(), copy.end());
        return copy;
    }
    std::optional<double> median() const {
        if (values.empty()) return std::nullopt;
        return sorted()[values.size() / 2];
    }
    std::string text() const {
        if (values.empty()) return "none";
        const std::vector<double> in = sorted();
        return figure(in.front()) + " / " + figure(in[in.size() / 2]) + " / " + figure(in.back());
    }
};

void runCycles(HostLink& link, PortMessages& messages, Caller& caller, bool judgeStuck) {
    const int fdsBefore = countOpenFds();
    const int threadsBefore = countThreads();
    int restored = 0, stuck = 0, stuckStale = 0, stuckAnnounced = 0, onesAfterLost = 0;
    int replugs = 0;
    CallTimes calls;
    double worstStuckLastOneMs = -1, worstStaleMs = -1;
    Spread lost, backAfterNode;
    std::string failures;
    int failedInARow = 0;
    for (int cycle = 0; cycle < kCycles && failedInARow < kFailedCyclesToStop; ++cycle) {
        const Outputs& pattern = kPatterns[cycle % std::size(kPatterns)];
        pattern.command(caller);
        awaitInputs(caller, pattern.looped());
        const UnplugSeen out = unplug(link, messages, caller);
        link.ask("mark");
        const PlugSeen in = plug(link, messages, caller);
        const Inputs read = awaitInputs(caller, pattern.looped());
        const HostView view = askHost(link);
        const auto differs = hostDiffers(view, pattern, true);

        calls.add(out.calls);
        calls.add(in.calls);
        onesAfterLost += out.onesAfterLost;
        replugs += in.replugs;
        if (out.lostMs) lost.values.push_back(*out.lostMs);
        if (const auto ms = in.backAfterNodeMs()) backAfterNode.values.push_back(*ms);
        if (out.stuck()) {
            ++stuck;
            worstStuckLastOneMs = std::max(worstStuckLastOneMs, out.lastOneMs);
            worstStaleMs = std::max(worstStaleMs, out.staleMs());
            if (out.staleMs() > toMs(kStaleBound)) ++stuckStale;
            if (out.notAnsweringMs && out.lostMs && *out.notAnsweringMs < *out.lostMs)
                ++stuckAnnounced;
        }
        const bool ok = out.lostMs && out.nodeGoneMs && in.backMs && !in.nextNode &&
                        read == pattern.looped() && !differs && out.onesAfterLost == 0;
        failedInARow = ok ? 0 : failedInARow + 1;
        if (ok) {
            ++restored;
        } else if (failures.size() < 400) {
            failures += "; cycle " + std::to_string(cycle + 1) + " (" + pattern.describe() +
                        "): lost " + optionalFigure(out.lostMs) + ", node back " +
                        optionalFigure(in.nodeMs) + ", back " + optionalFigure(in.backMs) +
                        (in.nextNode ? " as ttyUSB1" : "") + ", read " + describe(read) + ", " +
                        differs.value_or(view.lines()) + ", PORTTEXT \"" + portText() + "\"";
        }
        if (!ok) printKernelMessages("cycle " + std::to_string(cycle + 1));
    }
    // Let a thread that ends after its device was closed finish ending.
    std::this_thread::sleep_for(100ms);
    const int fdsAfter = countOpenFds();
    const int threadsAfter = countThreads();

    const std::string counts = std::to_string(restored) + " of " + std::to_string(kCycles);
    const std::string stopped =
        failedInARow < kFailedCyclesToStop
            ? std::string()
            : ", stopped after " + std::to_string(kFailedCyclesToStop) + " failed in a row";
    reportRow(restored == kCycles,
              counts +
                  " unplug/replug cycles restored (\"device lost\" after the unplug min / "
                  "median / max " +
                  lost.text() + "; \"device back\" after the node " + backAfterNode.text() +
                  replugNote(replugs) + stopped + ")",
              counts + failures);
    // On a controller that completes the transfer in flight, every unplug
    // counts towards the median.
    if (!judgeStuck) {
        const auto median = lost.median();
        reportRow(median && *median <= toMs(kLostBound),
                  "cycles: \"device lost\" " + optionalFigure(median) +
                      " after asking for it, the median (bound " + figure(toMs(kLostBound)) + ")",
                  std::to_string(lost.values.size()) + " unplugs said \"device lost\"");
    }
    reportRow(onesAfterLost == 0, "cycles: no input reads 1 after \"device lost\"",
              std::to_string(onesAfterLost) + " reads of 1 after it");
    reportRow(fdsAfter <= fdsBefore,
              "cycles: no descriptor left open (" + std::to_string(fdsBefore) + " before, " +
                  std::to_string(fdsAfter) + " after)",
              std::to_string(fdsAfter - fdsBefore) + " more");
    reportRow(threadsAfter <= threadsBefore,
              "cycles: no thread left running (" + std::to_string(threadsBefore) + " before, " +
                  std::to_string(threadsAfter) + " after)",
              std::to_string(threadsAfter - threadsBefore) + " more");
    reportRow(
        calls.withinBound(),
        "cycles: no library call over 1 ms through the unplugs and replugs (" + calls.text() + ")",
        "a call that blocked took " + figure(calls.worstBlockedMs));
    if (!judgeStuck) return;

    // On xHCI an unplug during a status read leaves that read to the kernel's
    // USB timeout: the adapter stops answering before it is lost.
    reportRow(stuck > 0,
              "stuck adapter: " + std::to_string(stuck) + " of " + std::to_string(kCycles) +
                  " unplugs caught a status read in flight",
              "none did, so the rows below test nothing");
    if (stuck == 0) return;
    reportRow(stuckStale == 0,
              "stuck adapter: no input reads 1 later than " + figure(toMs(kStaleBound)) +
                  " after the host pulled the adapter (latest " + figure(worstStaleMs) +
                  " after it, " + figure(worstStuckLastOneMs) + " after asking for the unplug)",
              std::to_string(stuckStale) + " of " + std::to_string(stuck) +
                  " stuck unplugs read a 1 later");
    reportRow(stuckAnnounced == stuck,
              "stuck adapter: \"not answering\" before \"device lost\" in " +
                  std::to_string(stuckAnnounced) + " of " + std::to_string(stuck),
              std::to_string(stuck - stuckAnnounced) + " said no \"not answering\" first");
}

bool awaitNode() {
    const auto deadline = Clock::now() + 20s;
    struct stat node {};
    while (::stat(kDevice, &node) != 0) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

int main() {
    try {
        PortMessages messages;
        HostLink link(kHostLinkDevice);
        const std::string controller = link.ask("hello");
        const bool xhci = controller == "controller xhci";
        std::printf("guest: adapter on %s\n", controller.c_str() + 11);
        if (!awaitNode()) {
            reportRow(false, std::string(kDevice) + " appears", "not there after 20 s");
            return 1;
        }
        ::setenv("PORT_COM1", kDevice, 1);
        Caller caller;
        runListing();
        UsbMonitor bus;
        // On UHCI only: xHCI's test is the adapter that stops answering.
        if (!xhci) runUsbTimingRows(bus, kDevice);
        runSettingsCases(link, bus);
        runLineSteps(link, caller);
        reportWatchRows("ftdi_sio", false);
        runCounterRows(link, "COM1:9600,N,8,1", "ftdi_sio ttyUSB0");
        if (!xhci) runUnplugAndReplug(link, messages, caller);
        runCycles(link, messages, caller, xhci);
    } catch (const std::exception& error) {
        reportRow(false, "drive the adapter", error.what());
        return 1;
    }
    return 0;
}
