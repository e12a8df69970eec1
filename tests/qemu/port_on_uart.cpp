// Runs the port library, linked as the program links it, against the 8250
// driver's /dev/ttyS1 in the UART's loopback: OPENCOM's settings are judged on
// the host from the divisor latch and line-control writes, every output is
// switched on and off and every input read back. First of all, PORTLIST must
// show the UART and leave out the ttyS ports with no UART, without opening
// any of them, and so must the program's own "linetester --list".
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/open_watch.h"
#include "device_watch.h"
#include "guest_listing.h"
#include "port.h"
#include "rig_report.h"
#include "uart_plug.h"

namespace {

constexpr char kDevice[] = "/dev/ttyS1";

// What each text must do to the UART: the divisor of its 115200 baud clock
// and the line-control bits for word length, stop bits and parity.
struct SettingsCase {
    const char* text;
    int opened;             // OPENCOM's result
    const char* condition;  // on the register trace
};

// clang-format off
const SettingsCase kSettingsCases[] = {
    // Rejected texts first, while the library holds no port: closing one
    // would restore the UART's earlier settings and so write them again.
    {"COM2:9600,N,9,1",    0, "unconfigured"},
    {"COM2 9600,N,8,1",    0, "unconfigured"},
    // Rates the UART cannot make are refused, and the port is given back
    // the settings it had (9600 8N1, as the driver starts it). Past its
    // 115200 the driver falls back to another rate; at 1 baud the divisor
    // would overflow its 16 bits, which the driver does not say.
    {"COM2:250000,N,8,1",  0, "settings 12 0x03"},
    {"COM2:1000000,N,8,1", 0, "settings 12 0x03"},
    {"COM2:1,N,8,1",       0, "settings 12 0x03"},
    // COM2 is /dev/ttyS1 by default. The UART was given back 9600 8N1 just
    // before, which the driver then does not write again.
    {"COM2:9600,N,8,1",    1, "at 12 0x03"},
    {"COM3:4800,N,8,1",    1, "settings 24 0x03"},  // PORT_COM3 names /dev/ttyS1
    {"COM2:2400,E,7,2",    1, "settings 48 0x1e"},
    {"COM2:19200,O,8,1",   1, "settings 6 0x0b"},
    {"COM2:1200,M,5,1.5",  1, "settings 96 0x2c"},
    {"COM2:115200,S,6,1",  1, "settings 1 0x39"},
    // Rates the UART makes exactly, from its fastest to a slow one.
    {"COM2:115200,N,8,1",  1, "settings 1 0x03"},
    {"COM2:9600,N,8,1",    1, "settings 12 0x03"},
    {"COM2:300,N,8,1",     1, "settings 384 0x03"},
};
// clang-format on

struct Inputs {
    std::int32_t cts, dcd, dsr, ri;
    bool operator==(const Inputs&) const = default;
};

std::string describe(const Inputs& in) {
    char text[80];
    std::snprintf(text, sizeof text, "CTS=%d DCD=%d DSR=%d RI=%d", in.cts, in.dcd, in.dsr, in.ri);
    return text;
}

Inputs readInputs() { return {CTS(), DCD(), DSR(), RI()}; }

// Reads the inputs until they show what is expected or time runs out, then
// once more a while later. The library may hand out a reading taken a moment
// before the switch, as a program polling every millisecond would see it;
// the second reading keeps such a stale one that happens to look right from
// passing.
Inputs awaitInputs(const Inputs& expected) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    Inputs read = readInputs();
    while (read != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        read = readInputs();
    }
    std::this_thread::sleep_for(50ms);
    return readInputs();
}

// One step after the other on the same open port, so each row also shows
// that the other lines kept their levels.
struct LineStep {
    const char* what;
    void (*act)(UartPlug&);
    Inputs expected;
    const char* condition;  // on the register trace, or nullptr
};

// clang-format off
const LineStep kLineSteps[] = {
    // Linux raises DTR and RTS whenever the device is opened; the program
    // switches them off right after OPENCOM, and so does this table.
    {"RTS(0), DTR(0) after opening", [](UartPlug&) { RTS(0); DTR(0); }, {0, 0, 0, 0}, nullptr},
    {"DTR(1) raises DSR alone",   [](UartPlug&) { DTR(1); },  {0, 0, 1, 0}, nullptr},
    {"RTS(1) raises CTS alone",   [](UartPlug&) { RTS(1); },  {1, 0, 1, 0}, nullptr},
    {"DTR(0) drops DSR alone",    [](UartPlug&) { DTR(0); },  {1, 0, 0, 0}, nullptr},
    {"RTS(0) drops CTS alone",    [](UartPlug&) { RTS(0); },  {0, 0, 0, 0}, nullptr},
    {"DCD reads OUT2 on",  [](UartPlug& p) { p.setLines(kTiocmOut2, true); },  {0, 1, 0, 0}, nullptr},
    {"RI reads OUT1 on",   [](UartPlug& p) { p.setLines(kTiocmOut1, true); },  {0, 1, 0, 1}, nullptr},
    {"DCD reads OUT2 off", [](UartPlug& p) { p.setLines(kTiocmOut2, false); }, {0, 0, 0, 1}, nullptr},
    {"RI reads OUT1 off",  [](UartPlug& p) { p.setLines(kTiocmOut1, false); }, {0, 0, 0, 0}, nullptr},
    {"TXD(1) starts a break",     [](UartPlug&) { TXD(1); },  {0, 0, 0, 0}, "break 1"},
    {"TXD(0) ends the break",     [](UartPlug&) { TXD(0); },  {0, 0, 0, 0}, "break 0"},
};
// clang-format on

// PORTLIST with every open in /dev watched; returns the listing's watch so
// that the plug's own open can show afterwards that the watch sees opens.
std::unique_ptr<testsupport::OpenWatch> runListing() {
    auto watch = std::make_unique<testsupport::OpenWatch>(
        std::vector<std::string>{"/dev", "/dev/pts", "/dev/serial/by-id"});
    std::vector<port_info> ports(16);
    const int count = PORTLIST(ports.data(), static_cast<int32_t>(ports.size()));
    const std::vector<std::string> opened = watch->takeOpenedFiles();

    std::set<std::string> listed;
    std::string shown;
    for (int i = 0; i < count && i < static_cast<int>(ports.size()); ++i) {
        listed.insert(ports[i].device);
        shown += std::string(shown.empty() ? "" : ", ") + ports[i].device + " (" +
                 ports[i].description + ")";
    }
    std::printf("guest: PORTLIST: %s\n", shown.empty() ? "nothing" : shown.c_str());
    std::set<std::string> withUart, withoutUart;
    ttySPorts(withUart, withoutUart);

    std::set<std::string> missing;
    for (const std::string& device : withUart) {
        if (listed.count(device) == 0) missing.insert(device);
    }
    reportRow(listed.count(kDevice) == 1 && missing.empty(),
              std::string("PORTLIST shows ") + kDevice + " and every ttyS with a UART (" +
                  joined(withUart) + ")",
              "it lists " + joined(listed));
    std::set<std::string> wrongly;
    for (const std::string& device : withoutUart) {
        if (listed.count(device) != 0) wrongly.insert(device);
    }
    // The rig gives its kernel a ttyS port with no UART behind it;
    // with none to leave out the row would prove nothing.
    reportRow(
        !withoutUart.empty() && wrongly.empty(),
        "PORTLIST leaves out " + joined(withoutUart) + " (no UART there, type 0)",
        withoutUart.empty() ? "the guest has no ttyS of type 0" : "it lists " + joined(wrongly));
    std::string openedText;
    for (const std::string& path : opened) openedText += " " + path;
    reportRow(opened.empty(), "PORTLIST opens nothing in /dev", "it opened" + openedText);
    return watch;
}

// The program itself lists the same way: "linetester --list" shows the UART
// and no ttyS without one, and opens nothing either.
void runProgramListingRows() {
    const ListingRun run = runProgramListing();
    std::set<std::string> withUart, withoutUart;
    ttySPorts(withUart, withoutUart);
    std::set<std::string> wrongly;
    for (const std::string& device : withoutUart)
        if (!listedLine(run, device).empty()) wrongly.insert(device);
    const std::string line = listedLine(run, kDevice);
    reportRow(run.status == 0 && !line.empty(),
              std::string("linetester --list shows ") + kDevice + ": \"" + line + "\"",
              "exit status " + std::to_string(run.status) + ", " +
                  std::to_string(run.lines.size()) + " lines, none for " + kDevice);
    reportRow(
        !withoutUart.empty() && wrongly.empty(),
        "linetester --list leaves out " + joined(withoutUart) + " (type 0)",
        withoutUart.empty() ? "the guest has no ttyS of type 0" : "it lists " + joined(wrongly));
    reportListingOpensNothing(run);
}

// The watch the listing row relies on sees the plug open the UART.
void checkWatchSeesOpens(testsupport::OpenWatch& watch) {
    const std::vector<std::string> opened = watch.takeOpenedFiles();
    bool seen = false;
    for (const std::string& path : opened) seen = seen || path == kDevice;
    reportRow(seen, std::string("the watch on /dev sees the plug open ") + kDevice,
              std::to_string(opened.size()) + " opens seen");
}

void runSettingsCases(UartPlug& plug) {
    ::setenv("PORT_COM3", kDevice, 1);
    for (const SettingsCase& row : kSettingsCases) {
        const std::string what = std::string("OPENCOM(\"") + row.text + "\")";
        const int marker = plug.mark();
        const int opened = OPENCOM(row.text);
        reportRow(opened == row.opened, what + " returns " + std::to_string(row.opened),
                  "returned " + std::to_string(opened));
        expectInTrace(marker, row.condition, what + " on the UART");
        // The open raises DTR and RTS; the library lowers them before any
        // setting is written.
        if (row.opened == 1)
            expectInTrace(marker, "pulse", what + ": DTR and RTS lowered before the settings");
    }
}

void runLineSteps(UartPlug& plug) {
    // From both lines off, the open and the start sequence as the window
    // makes them: the pulse lasts until the library lowers the lines, which
    // must come before any setting is written.
    plug.setLines(TIOCM_DTR | TIOCM_RTS, false);
    const int openMarker = plug.mark();  // ends the last settings case's share
    if (OPENCOM("COM2:2400,E,7,2") != 1) {
        reportRow(false, "open COM2 for the line steps", "OPENCOM returned 0");
        return;
    }
    RTS(0);
    DTR(0);
    TXD(0);
    expectInTrace(openMarker, "pulse",
                  "OPENCOM(\"COM2:2400,E,7,2\") and the start sequence: DTR and RTS lowered "
                  "before the settings");
    for (const LineStep& step : kLineSteps) {
        const int marker = plug.mark();
        step.act(plug);
        const Inputs read = awaitInputs(step.expected);
        reportRow(read == step.expected, std::string(step.what) + ": " + describe(step.expected),
                  "read " + describe(read));
        if (step.condition) expectInTrace(marker, step.condition, step.what);
    }
}

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// The UART's own loopback turns each RTS switch into a change of CTS inside
// the chip, at a moment the library knows: its switch. The CTS change's stamp
// less the switch's own (when the driver took the MCR write), and less the
// moment RTS() was called, over 200 switches. QEMU's 16550 raises no
// modem-status interrupt in its loopback (it makes the register's levels up
// from MCR when it is read), so here the change is found by the read the
// library makes right after each switch, not by the driver's wait.
void runStampRows() {
    using namespace std::chrono_literals;
    for (port_change drop{}; NEXTCHANGE(&drop);) {
    }
    std::vector<double> afterSwitch, afterCall;
    int missing = 0;
    for (int round = 0; round < 200; ++round) {
        const bool on = round % 2 == 0;
        const std::int64_t called = monotonicNs();
        RTS(on ? 1 : 0);
        std::int64_t switched = 0, stamped = 0;
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while ((!switched || !stamped) && std::chrono::steady_clock::now() < deadline) {
            for (port_change change{}; NEXTCHANGE(&change);) {
                if (change.line == PORT_RTS && change.how == PORT_SEEN_SWITCHED)
                    switched = change.monotonic_ns;
                if (change.line == PORT_CTS && change.level == (on ? 1 : 0))
                    stamped = change.monotonic_ns;
            }
            std::this_thread::sleep_for(100us);
        }
        if (!switched || !stamped) {
            ++missing;
            continue;
        }
        afterSwitch.push_back(static_cast<double>(stamped - switched) / 1e3);
        afterCall.push_back(static_cast<double>(stamped - called) / 1e3);
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + (round * 7919) % 5000));
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "CTS's change stamped %.0f / %.0f us (p50 / p99) after the RTS switch's own "
                  "stamp, %.0f / %.0f us after RTS() was called",
                  percentile(afterSwitch, 0.5), percentile(afterSwitch, 0.99),
                  percentile(afterCall, 0.5), percentile(afterCall, 0.99));
    std::printf("guest: %s\n", text);
    // On the 1 ms schedule the median alone would be some 500 us.
    reportRow(
        missing == 0 && percentile(afterSwitch, 0.5) >= 0 && percentile(afterSwitch, 0.5) <= 300,
        std::string("loopback: ") + text + " (median at most 300 us)",
        std::to_string(missing) + " of 200 switches without both changes");
}

}  // namespace

int main() {
    try {
        const auto watch = runListing();
        runProgramListingRows();
        UartPlug plug(kDevice, 1);
        checkWatchSeesOpens(*watch);
        // The kernel raised DTR, RTS and OUT2 when the plug opened the port;
        // every input starts inactive.
        plug.setLines(TIOCM_DTR | TIOCM_RTS | kTiocmOut1 | kTiocmOut2, false);
        runSettingsCases(plug);
        runLineSteps(plug);
        reportWatchRows("serial8250", true);
        runStampRows();
        plug.mark();  // ends the last step's share of the trace
    } catch (const std::exception& error) {
        reportRow(false, "drive /dev/ttyS1", error.what());
        return 1;
    }
    return 0;
}
