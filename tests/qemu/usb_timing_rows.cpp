#include "usb_timing_rows.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "guest_listing.h"
#include "rig_report.h"
#include "usb_monitor.h"

namespace {

constexpr int kRuns = 3;
// A control transfer completes at a USB frame's end, so each completion the
// bus shows is up to a frame (1 ms on UHCI, 0.125 ms on xHCI) after the
// device took the request, and a gap between two is off by as much either
// way, and the guest's wake-up after it adds up to a millisecond more on a
// busy host; the 1 ms asked of the UART rig cannot be judged here. The
// median of the runs is judged: one wake-up of the emulated machine's came
// 3.2 to 4.1 ms late now and then, with the same library that was 0.1 to
// 0.6 ms off in the other runs. A report that is really off is off in
// every run, and a single run that is off by far more still fails.
constexpr double kReportedOffMs = 3;
constexpr double kOneRunOffMs = 2 * kReportedOffMs;
// The device thread reads the adapter's status every millisecond, a control
// transfer of one to three frames; a switch due meanwhile waits for it, so on
// ftdi_sio each wait ends some 2 to 6 ms late (and --run says so). The bound
// takes that in; the order and the reports are judged closely.
constexpr double kPlanOffMs = 8;

// ftdi_sio's requests as switches: SET_MODEM_CTRL (1) as "D1", "R0", ...
// ("DR0" for both), SET_DATA (4) as its break bit, "B1" or "B0".
struct BusSwitch {
    std::string label;
    double completedMs;
};

std::vector<BusSwitch> switchesOf(const std::vector<ControlTransfer>& transfers) {
    std::vector<BusSwitch> switches;
    for (const ControlTransfer& each : transfers) {
        if (each.requestType != 0x40 || !each.completedUs) continue;
        std::string label;
        if (each.request == 0x01) {
            const unsigned which = (each.value >> 8) & 3, level = each.value & 3;
            label = std::string(which == 3   ? "DR"
                                : which == 1 ? "D"
                                             : "R") +
                    (level == 0 ? "0" : "1");
        } else if (each.request == 0x04) {
            label = (each.value & 0x4000) ? "B1" : "B0";
        } else {
            continue;
        }
        switches.push_back({label, static_cast<double>(*each.completedUs) / 1000});
    }
    return switches;
}

std::string labelsOf(const std::vector<BusSwitch>& switches) {
    std::string text;
    for (const BusSwitch& each : switches) text += (text.empty() ? "" : " ") + each.label;
    return text;
}

// measured_ms of each wait and break --run --json reported, in order.
std::vector<double> reportedWaits(const ListingRun& run) {
    std::vector<double> waits;
    for (const std::string& line : run.lines) {
        const auto field = line.find("\"measured_ms\":");
        if (field == std::string::npos || (line.find("\"kind\":\"wait\"") == std::string::npos &&
                                           line.find("\"kind\":\"break\"") == std::string::npos))
            continue;
        waits.push_back(std::stod(line.substr(field + 14)));
    }
    return waits;
}

struct TimedRun {
    std::vector<std::string> labels;     // the switches in order
    std::vector<std::size_t> waitAfter;  // the index of the switch each wait follows
    std::vector<double> plannedMs;
};

// The pattern's switches in one run, found one right after the other; the
// gaps of its waits (ms) appended to gaps, false when it is not there.
bool gapsOfRun(const std::vector<BusSwitch>& seen, const TimedRun& pattern,
               std::vector<double>& gaps) {
    const std::size_t length = pattern.labels.size();
    for (std::size_t at = 0; at + length <= seen.size(); ++at) {
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i)
            same = seen[at + i].label == pattern.labels[i];
        if (!same) continue;
        for (const std::size_t after : pattern.waitAfter)
            gaps.push_back(seen[at + after + 1].completedMs - seen[at + after].completedMs);
        return true;
    }
    return false;
}

void runTimed(UsbMonitor& bus, const std::string& device, const std::string& sequence,
              const TimedRun& pattern) {
    std::vector<double> onBus, reported;
    std::string order, problems;
    for (int run = 0; run < kRuns; ++run) {
        const std::size_t mark = bus.mark();
        const ListingRun ran = runProgram({"--run", sequence, "--json", device});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto seen = switchesOf(bus.since(mark));
        const auto said = reportedWaits(ran);
        if (ran.status != 0 || !gapsOfRun(seen, pattern, onBus) ||
            said.size() != pattern.waitAfter.size()) {
            order = labelsOf(seen) + " (exit status " + std::to_string(ran.status) + ")";
            continue;
        }
        reported.insert(reported.end(), said.begin(), said.end());
    }
    std::string figures;
    for (std::size_t wait = 0; wait < pattern.waitAfter.size() && order.empty(); ++wait) {
        std::vector<double> gaps, offsets;
        for (std::size_t run = 0; run < kRuns; ++run) {
            const std::size_t at = run * pattern.waitAfter.size() + wait;
            gaps.push_back(onBus[at]);
            offsets.push_back(std::abs(onBus[at] - reported[at]));
        }
        std::sort(gaps.begin(), gaps.end());
        std::sort(offsets.begin(), offsets.end());
        const double planned = pattern.plannedMs[wait];
        char text[256];
        std::snprintf(text, sizeof text,
                      "%s→%s median %.3f ms (%.3f to %.3f) of %.0f, reported off by %.3f "
                      "(median, at most %.3f)",
                      pattern.labels[pattern.waitAfter[wait]].c_str(),
                      pattern.labels[pattern.waitAfter[wait] + 1].c_str(), gaps[kRuns / 2],
                      gaps.front(), gaps.back(), planned, offsets[kRuns / 2], offsets.back());
        figures += (figures.empty() ? "" : "; ") + std::string(text);
        // Never short by more than a frame either way: a wait ends at a deadline.
        if (offsets[kRuns / 2] > kReportedOffMs || offsets.back() > kOneRunOffMs ||
            std::abs(gaps[kRuns / 2] - planned) > kPlanOffMs || gaps.front() < planned - 1)
            problems += std::string(text) + "; ";
    }
    std::string expected;
    for (const std::string& label : pattern.labels)
        expected += (expected.empty() ? "" : " ") + label;
    reportRow(order.empty() && problems.empty(),
              "linetester --run " + sequence + " on " + device + ", " + std::to_string(kRuns) +
                  " times: \"" + expected +
                  "\" on the bus, waits as reported within 3 ms (median; 6 ms in any run), "
                  "medians within 8 ms of the plan (" +
                  figures + ")",
              order.empty() ? problems : "the bus saw " + order);
}

}  // namespace

void runUsbTimingRows(UsbMonitor& bus, const std::string& device) {
    runTimed(bus, device, "esptool-classic", {{"D0", "R1", "D1", "R0", "D0"}, {1, 3}, {100, 50}});
    runTimed(bus, device, "B0.25", {{"B1", "B0"}, {0}, {250}});
}
