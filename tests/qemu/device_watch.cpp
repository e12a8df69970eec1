/*
 * Judges from /proc/self/task how the port's inputs are watched, by thread names and context
 * switches. reportWatchRows counts the waiting threads first, then sums the switches before and
 * after a sleep and reports the rate. The inputs must hold still meanwhile, since changes would
 * add wake-ups.
 */
#include "device_watch.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "rig_report.h"

namespace fs = std::filesystem;

namespace {

// The name stays empty when comm cannot be opened, as for a thread that has just ended, so it
// matches neither device thread.
std::string nameOf(const fs::path& task) {
    std::string name;
    std::getline(std::ifstream(task / "comm"), name);
    return name;
}

// The context switches of the library's device-side threads: each one
// wake-up.
long deviceWakeups() {
    long total = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const std::string name = nameOf(task.path());
        if (name != "port-device" && name != "port-wait") continue;
        std::ifstream status(task.path() / "status");
        // Matches both the voluntary_ctxt_switches and nonvoluntary_ctxt_switches lines, so
        // preemptions count too.
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

}  // namespace

// Linux keeps only 15 characters of a thread's name, so a longer one never matches.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        count += nameOf(task.path()) == name;
    return count;
}

void reportWatchRows(const std::string& driver, bool waits) {
    using namespace std::chrono;
    std::this_thread::sleep_for(100ms);  // past the reads after the last change
    const int waiting = threadsNamed("port-wait");
    reportRow(waiting == (waits ? 1 : 0),
              driver + (waits ? ": the inputs are watched by a thread asleep in TIOCMIWAIT"
                              : ": the inputs are read on the 1 ms schedule, no wait"),
              std::to_string(waiting) + " port-wait threads");
    // The kernel's counters run from each thread's start, so only the difference tells of this
    // interval.
    const long before = deviceWakeups();
    const auto start = steady_clock::now();
    std::this_thread::sleep_for(2s);
    // Divides by the time measured, as a sleep may overrun: 12 switches in 2.4 s are 5.0 a second.
    const double seconds = duration<double>(steady_clock::now() - start).count();
    const double perSecond = static_cast<double>(deviceWakeups() - before) / seconds;
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.1f", perSecond);
    reportRow(waits ? perSecond <= 10 : perSecond >= 200,
              driver + ": device threads wake " + figure + " times a second at steady inputs" +
                  (waits ? " (at most 10)" : " (the schedule: at least 200)"),
              std::string(figure) + " wake-ups a second");
}
