// Runs last on the UART rig: how long the timed steps really are where the
// line is, on /dev/ttyS1 in the UART's internal loopback. The guest cannot
// time the register writes themselves, so each step is marked in QEMU's trace
// and the host (uart_trace_check) times the modem-control and line-control
// writes between the marks:
//  - "linetester --run esptool-classic --json", five times: the switches in
//    order each time; each W0.1 and W0.05 as the program reported it within
//    1 ms of its length between the writes around it; none shorter than
//    planned; their median within 2 ms of the plan;
//  - "linetester --run B0.25 --json", five times: the break bit set and
//    cleared 250 ms ± 2 ms apart (the median), as reported within 1 ms;
//  - pulses of 5 ms on RTS made by the library, timed on CLOCK_MONOTONIC from
//    the stamp of the switch that began them, as --run times its waits: the
//    width of each on the line, and the width of the CTS pulse it brings back
//    through the loopback as the library stamped its two changes (medians of
//    ten, bounds below).
// LINETESTER_RIG_W01_RUNS=N adds N runs of "W0.1" between two switches and
// prints p50 and p99 of their length on the line less 100 ms: the benchmark's
// figure on a real driver (its row judges only that every wait was on the
// line).
#include <sys/ioctl.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "guest_listing.h"
#include "port.h"
#include "rig_report.h"
#include "uart_plug.h"

namespace {

constexpr char kDevice[] = "/dev/ttyS1";
constexpr int kFirstMarker = 200;  // past the other guest programs' markers
constexpr int kRuns = 5;           // of each sequence
constexpr int kPulses = 10;
constexpr std::int64_t kPulseNs = 5'000'000;

std::string printed(const ListingRun& run) {
    std::string text;
    for (const std::string& line : run.lines) text += (text.empty() ? "" : " | ") + line;
    return text;
}

// What --run --json reported for each wait and break, in its order.
std::string reportedWaits(const ListingRun& run) {
    std::string figures;
    for (const std::string& line : run.lines) {
        if (line.find("\"kind\":\"wait\"") == std::string::npos &&
            line.find("\"kind\":\"break\"") == std::string::npos)
            continue;
        const auto field = line.find("\"measured_ms\":");
        if (field == std::string::npos) continue;
        figures += " " + line.substr(field + 14, line.find(',', field) - field - 14);
    }
    return figures;
}

// "linetester --run SEQUENCE --json" run times over in one marked share of
// the trace, which judges each wait against what the program reported, and
// their median against the plan: the emulated processor on a busy host
// stretches a wake-up now and then. tolerances: "PLAN_MS AGREE_MS".
void runSequence(UartPlug& plug, const std::string& sequence, int times, const char* tolerances,
                 const std::string& pattern) {
    const int marker = plug.mark();
    const std::string what = "linetester --run " + sequence + " " + kDevice;
    int failed = 0;
    std::string output, reported;
    for (int time = 0; time < times; ++time) {
        const ListingRun run = runProgram({"--run", sequence, "--json", kDevice});
        if (run.status != 0) {
            ++failed;
            output = printed(run);
        }
        reported += reportedWaits(run);
    }
    reportRow(failed == 0, what + " exits with 0, " + std::to_string(times) + " times",
              std::to_string(failed) + " did not, one printed: " + output);
    expectInTrace(marker,
                  std::string("timed ") + tolerances + " " + std::to_string(times) + " " + pattern +
                      " =" + reported,
                  what + " on the UART");
}

// The stamp of the next change of line to level seen as how, waited for up
// to a second; none when it did not come.
std::optional<std::int64_t> stampOf(int line, int level, int how) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
        for (port_change change{}; NEXTCHANGE(&change);)
            if (change.line == line && change.level == level && (how == 0 || change.how == how))
                return change.monotonic_ns;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return std::nullopt;
}

void sleepUntil(std::int64_t deadlineNs) {
    const timespec deadline{static_cast<time_t>(deadlineNs / 1'000'000'000),
                            static_cast<long>(deadlineNs % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
    }
}

// One pulse on RTS of lengthNs from the stamp of its rising switch; the CTS
// pulse's width as stamped, in ms, or none when a change did not come.
std::optional<double> pulseOnRts(std::int64_t lengthNs) {
    RTS(1);
    const auto raised = stampOf(PORT_RTS, 1, PORT_SEEN_SWITCHED);
    if (!raised) return std::nullopt;
    sleepUntil(*raised + lengthNs);
    RTS(0);
    // The CTS changes come after the switches that made them, so the queue
    // still holds both.
    const auto ctsOn = stampOf(PORT_CTS, 1, 0);
    const auto ctsOff = stampOf(PORT_CTS, 0, 0);
    if (!ctsOn || !ctsOff) return std::nullopt;
    return static_cast<double>(*ctsOff - *ctsOn) / 1e6;
}

void runPulses(UartPlug& plug) {
    const int marker = plug.mark();
    if (!OPENCOM("COM2:115200,N,8,1")) {
        reportRow(false, "OPENCOM for the 5 ms pulses", "the port did not open");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (port_change drop{}; NEXTCHANGE(&drop);) {
    }
    std::string widths;
    int missing = 0;
    for (int pulse = 0; pulse < kPulses; ++pulse) {
        const auto width = pulseOnRts(kPulseNs);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!width) {
            ++missing;
            continue;
        }
        char text[24];
        std::snprintf(text, sizeof text, " %.4f", *width);
        widths += text;
    }
    CLOSECOM();
    reportRow(missing == 0,
              "the library stamped both CTS changes of " + std::to_string(kPulses) +
                  " pulses of 5 ms on RTS through the loopback",
              std::to_string(missing) + " pulses without both changes");
    std::printf("guest: CTS widths as stamped (ms):%s\n", widths.c_str());
    // The bounds leave room for the emulated processor on a busy host: the
    // switch's handover to the library's thread lengthens each pulse by some
    // 0.5 to 1.5 ms there, and each CTS stamp comes from a read after the
    // switch (QEMU's loopback raises no modem-status interrupt).
    expectInTrace(marker, "rts-pulses 5 1.5 0.25" + widths,
                  "pulses of 5 ms made by the library: 5 ms on the line (median, up to 1.5 ms "
                  "over), and CTS's stamps give each width (median within 0.25 ms)");
}

// The figure only: W0.1 runs, each between an RTS switch on and off.
void runWaitFigure(UartPlug& plug, int runs) {
    // Each wait between two RTS switches; the close switches RTS off after
    // the last, which is no wait of the sequence.
    std::string sequence = "R0";
    for (int run = 0; run < runs; ++run) sequence += run % 2 == 0 ? "|R1|W0.1" : "|R0|W0.1";
    sequence += runs % 2 == 0 ? "|R1" : "|R0";
    const int marker = plug.mark();
    const ListingRun run = runProgram({"--run", sequence, kDevice});
    reportRow(run.status == 0, "linetester --run with " + std::to_string(runs) + " runs of W0.1",
              "exit status " + std::to_string(run.status));
    expectInTrace(marker, "wait-figure 100 " + std::to_string(runs),
                  "W0.1 on the line less 100 ms, p50 and p99");
}

}  // namespace

int main() {
    try {
        UartPlug plug(kDevice, kFirstMarker);
        // The plug's open raised DTR, RTS and OUT2; every line starts off.
        plug.setLines(TIOCM_DTR | TIOCM_RTS | kTiocmOut1 | kTiocmOut2, false);
        runSequence(plug, "esptool-classic", kRuns, "2 1", "D0R1 ~100 D1R1 D1R0 ~50 D0R0");
        runSequence(plug, "B0.25", kRuns, "2 1", "B1 ~250 B0");
        runPulses(plug);
        if (const char* runs = std::getenv("LINETESTER_RIG_W01_RUNS"))
            runWaitFigure(plug, std::atoi(runs));
        plug.mark();  // ends the last step's share of the trace
    } catch (const std::exception& error) {
        reportRow(false, "time the steps on /dev/ttyS1", error.what());
        return 1;
    }
    return 0;
}
