// The whole program under an X server (the harness starts Xvfb): steady
// inputs (and the device threads' wake-ups meanwhile), input change to repaint
// (and the change's stamp against the moment it was made), 2 ms status reads
// with clicks, and start to
// first frame, for the program with the library's status reader and for the
// baseline build that reads on the window's thread, run alternately in the
// same run. Then what counting changes costs: ticks per second and CPU with
// the inputs steady and changing, for the program on a device that keeps edge
// counts and for the build without counting, alternately for some rounds.
// Prints the tables and writes the figures as JSON.
//
//   program_benchmark program=PATH baseline=PATH uncounted=PATH fakemodem=PATH
//                     probe=PATH out=FILE [seconds=10] [changes=300] [clicks=200]
//                     [starts=7] [rounds=5] [rate=50]
//                     [ticks=FILE ...]   (Google Benchmark JSON of the tick cost)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "program_clock.h"
#include "program_run.h"
#include "report.h"
#include "wake_floor.h"
#include "window_caption.h"

namespace {

void sleepMs(double milliseconds) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds));
}

double msBetween(std::int64_t fromNs, std::int64_t toNs) {
    return static_cast<double>(toNs - fromNs) / 1e6;
}

// A random pause so that changes and clicks do not fall in step with the ticks.
double randomPauseMs(double from, double to) {
    static std::mt19937 generator(42);
    return std::uniform_real_distribution<double>(from, to)(generator);
}

// Finds the program's window by its caption; returns its origin on screen.
bool findWindow(Display* display, Window parent, int& x, int& y) {
    Window root, unused, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &unused, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::string(name) == linetester::kWindowCaption) {
                Window child;
                found = XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
            }
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

struct Sample {
    std::int64_t ns, cpuNs;
    std::uint64_t ticks, frames;
};

Sample sample(const ProgramRun& run) {
    return {timing::monotonicNs(), run.cpuNs(), run.counters().ticks.load(),
            run.counters().frames.load()};
}

// Steady inputs for a while, then input changes timed to their repaint.
Figures steadyAndRepaint(const ProgramRun::Options& base, double seconds, int changes) {
    ProgramRun::Options options = base;
    options.inputs = TIOCM_CTS | TIOCM_DSR;
    ProgramRun run(options);
    Figures figures;
    if (!run.waitForFirstFrame(10)) return figures;
    sleepMs(1000);  // the first ticks paint what the lines show
    const Sample before = sample(run);
    const long wakeupsBefore = run.deviceWakeups();
    sleepMs(seconds * 1000);
    const Sample after = sample(run);
    const double elapsed = static_cast<double>(after.ns - before.ns) / 1e9;
    figures["steady_device_wakeups_per_s"] =
        static_cast<double>(run.deviceWakeups() - wakeupsBefore) / elapsed;
    figures["steady_ticks_per_s"] = static_cast<double>(after.ticks - before.ticks) / elapsed;
    figures["steady_cpu_percent"] = static_cast<double>(after.cpuNs - before.cpuNs) / 1e7 / elapsed;
    figures["steady_frames_per_s"] = static_cast<double>(after.frames - before.frames) / elapsed;

    std::vector<double> latencies, stampErrors;
    std::uint32_t inputs = options.inputs;
    for (int change = 0; change < changes; ++change) {
        const std::uint64_t framesBefore = run.counters().frames.load(),
                            ctsChangesBefore = run.counters().ctsChanges.load();
        inputs ^= TIOCM_CTS;
        const std::int64_t changed = timing::monotonicNs();
        run.setInputs(inputs);
        const std::int64_t deadline = changed + 1000000000;
        while ((run.counters().frames.load() == framesBefore ||
                run.counters().ctsChanges.load() == ctsChangesBefore) &&
               timing::monotonicNs() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (run.counters().frames.load() != framesBefore)
            latencies.push_back(msBetween(changed, run.counters().lastFrameNs.load()));
        // The stamp the change got, less the moment the stand-in made it.
        if (run.counters().ctsChanges.load() == ctsChangesBefore + 1)
            stampErrors.push_back(
                static_cast<double>(run.counters().lastCtsStampNs.load() - changed) / 1e3);
        sleepMs(randomPauseMs(4, 12));
    }
    figures["repaint_latency_median_ms"] = percentile(latencies, 0.5);
    figures["repaint_latency_p99_ms"] = percentile(latencies, 0.99);
    figures["stamp_error_p50_us"] = percentile(stampErrors, 0.5);
    figures["stamp_error_p99_us"] = percentile(stampErrors, 0.99);
    figures["repaint_changes_seen"] = static_cast<double>(latencies.size());
    figures["peak_rss_mb"] = static_cast<double>(run.peakRssKb()) / 1024.0;
    return figures;
}

// Every status read costs 2 ms: ticks per second, and click to line switch
// as the layer's log timestamps it.
Figures slowStatus(const ProgramRun::Options& base, Display* display, double seconds, int clicks) {
    ProgramRun::Options options = base;
    options.statusDelayMicroseconds = 2000;
    options.logCalls = true;
    ProgramRun run(options);
    Figures figures;
    if (!run.waitForFirstFrame(10)) return figures;
    sleepMs(500);
    const Sample before = sample(run);
    sleepMs(seconds * 1000);
    const Sample after = sample(run);
    figures["slow_ticks_per_s"] = static_cast<double>(after.ticks - before.ticks) /
                                  (static_cast<double>(after.ns - before.ns) / 1e9);

    int x = 0, y = 0;
    if (!findWindow(display, DefaultRootWindow(display), x, y)) return figures;
    struct Target {
        int centreX, centreY;
        const char* call;
    };
    const Target targets[] = {{57 + 30, 29 + 12, "TIOCMBIS DTR"},
                              {189 + 30, 29 + 12, "TIOCMBIC DTR"}};
    std::vector<double> delays;
    std::uintmax_t offset = run.logSize();
    for (int click = 0; click < clicks; ++click) {
        const Target& target = targets[click % 2];
        XTestFakeMotionEvent(display, -1, x + target.centreX, y + target.centreY, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XSync(display, False);
        sleepMs(1);
        run.newLogLines(offset);  // skip what came before the release
        const std::int64_t released = timing::monotonicNs();
        XTestFakeButtonEvent(display, 1, False, 0);  // a button acts on release
        XSync(display, False);
        const std::int64_t deadline = released + 2000000000;
        bool seen = false;
        while (!seen && timing::monotonicNs() < deadline) {
            for (const std::string& line : run.newLogLines(offset)) {
                if (line.find(target.call) == std::string::npos) continue;
                delays.push_back(msBetween(released, std::stoll(line)));
                seen = true;
            }
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        sleepMs(randomPauseMs(5, 15));
    }
    figures["click_to_line_median_ms"] = percentile(delays, 0.5);
    figures["click_to_line_p99_ms"] = percentile(delays, 0.99);
    figures["clicks_seen"] = static_cast<double>(delays.size());
    return figures;
}

// Ticks per second and CPU with the inputs steady, and then changing: CTS
// toggles rate times a second, counted by the device, and every fifth change
// DCD also pulses too briefly for any read (its count moves by two). The
// change events the window took prove that the counting ran.
Figures countingLoad(const ProgramRun::Options& base, double seconds, double rate) {
    ProgramRun::Options options = base;
    options.inputs = TIOCM_CTS | TIOCM_DSR;
    options.counts = true;
    ProgramRun run(options);
    Figures figures;
    if (!run.waitForFirstFrame(10)) return figures;
    sleepMs(1000);
    const auto measure = [&](const char* name, const std::function<void()>& during) {
        const Sample before = sample(run);
        const std::uint64_t changesBefore = run.counters().changes.load(),
                            countedBefore = run.counters().counted.load();
        during();
        const Sample after = sample(run);
        const double elapsed = static_cast<double>(after.ns - before.ns) / 1e9;
        const std::string prefix = name;
        figures[prefix + "_ticks_per_s"] =
            static_cast<double>(after.ticks - before.ticks) / elapsed;
        figures[prefix + "_cpu_percent"] =
            static_cast<double>(after.cpuNs - before.cpuNs) / 1e7 / elapsed;
        figures[prefix + "_events_per_s"] =
            static_cast<double>(run.counters().changes.load() - changesBefore) / elapsed;
        figures[prefix + "_counted_events_per_s"] =
            static_cast<double>(run.counters().counted.load() - countedBefore) / elapsed;
    };
    measure("steady", [&] { sleepMs(seconds * 1000); });
    measure("changing", [&] {
        std::uint32_t inputs = options.inputs;
        const std::int64_t start = timing::monotonicNs();
        const auto period = static_cast<std::int64_t>(1e9 / rate);
        for (int change = 1;
             timing::monotonicNs() - start < static_cast<std::int64_t>(seconds * 1e9); ++change) {
            inputs ^= TIOCM_CTS;
            run.driveInputs(inputs);
            if (change % 5 == 0) run.pulse(TIOCM_CAR);
            const std::int64_t next = start + change * period;
            if (next > timing::monotonicNs()) sleepMs(msBetween(timing::monotonicNs(), next));
        }
    });
    return figures;
}

Figures startToFirstFrame(const ProgramRun::Options& options, int starts) {
    std::vector<double> times;
    for (int start = 0; start < starts; ++start) {
        ProgramRun run(options);
        if (run.waitForFirstFrame(10))
            times.push_back(msBetween(run.startedNs(), run.counters().firstFrameNs.load()));
    }
    return {{"start_to_first_frame_median_ms", percentile(times, 0.5)}};
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> arguments;
    std::vector<std::string> tickFiles;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = argument.substr(0, equals), value = argument.substr(equals + 1);
        if (key == "ticks")
            tickFiles.push_back(value);
        else
            arguments[key] = value;
    }
    auto number = [&](const char* key, double fallback) {
        return arguments.count(key) ? std::stod(arguments[key]) : fallback;
    };
    const double seconds = number("seconds", 10);
    const int changes = static_cast<int>(number("changes", 300));
    const int clicks = static_cast<int>(number("clicks", 200));
    const int starts = static_cast<int>(number("starts", 7));
    const int rounds = static_cast<int>(number("rounds", 5));
    const double rate = number("rate", 50);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "program_benchmark: no X display\n");
        return 1;
    }

    const std::pair<const char*, const char*> sides[] = {{"reader", "program"},
                                                         {"baseline", "baseline"}};
    std::map<std::string, Figures> results;
    auto runSide = [&](const char* side, const char* programKey,
                       const std::function<Figures(const ProgramRun::Options&)>& measure) {
        ProgramRun::Options options{arguments[programKey], arguments["fakemodem"],
                                    arguments["probe"]};
        for (const auto& [key, value] : measure(options)) results[side][key] = value;
    };
    // Each measurement for both sides in turn, so both meet the same load.
    const std::function<Figures(const ProgramRun::Options&)> measurements[] = {
        [&](const ProgramRun::Options& o) { return steadyAndRepaint(o, seconds, changes); },
        [&](const ProgramRun::Options& o) { return slowStatus(o, display, seconds / 2, clicks); },
        [&](const ProgramRun::Options& o) { return startToFirstFrame(o, starts); },
    };
    for (const auto& measure : measurements)
        for (const auto& [side, programKey] : sides) runSide(side, programKey, measure);
    results["machine"] = wakeFloor(changes);

    // Counting against no counting: each round runs both, the order turning
    // each round, and every figure is the median over the rounds.
    std::map<std::string, std::map<std::string, std::vector<double>>> roundFigures;
    for (int round = 0; round < rounds; ++round)
        for (int turn = 0; turn < 2; ++turn) {
            const bool counting = (round + turn) % 2 == 0;
            const ProgramRun::Options options{arguments[counting ? "program" : "uncounted"],
                                              arguments["fakemodem"], arguments["probe"]};
            for (const auto& [key, value] : countingLoad(options, seconds / 2, rate))
                roundFigures[counting ? "counting" : "uncounted"][key].push_back(value);
        }
    for (const auto& [side, figures] : roundFigures)
        for (const auto& [key, values] : figures)
            if (static_cast<int>(values.size()) == rounds)
                results[side][key] = percentile(values, 0.5);

    for (const std::string& file : tickFiles) {
        const std::string side = file.find("baseline") != std::string::npos    ? "baseline"
                                 : file.find("uncounted") != std::string::npos ? "uncounted"
                                 : file.find("counting") != std::string::npos  ? "counting"
                                                                               : "reader";
        const std::string delay = file.find("slow") != std::string::npos ? "slow_" : "";
        for (const auto& [key, value] : tickCosts(file, "tick_" + delay))
            results[side][key] = value;
    }
    XCloseDisplay(display);

    if (!writeReport(
            results,
            {{"figure (medians unless p99)", "reader", "baseline", "base/read"},
             {"counting: figure (medians of rounds)", "uncounted", "counting", "with/without"}},
            arguments["out"]))
        return 1;
    std::printf(
        "a thread woken from a futex runs %.0f / %.0f us (p50 / p99) after the wake:"
        " the least a stamp can be late on this machine\n",
        results["machine"]["wake_floor_p50_us"], results["machine"]["wake_floor_p99_us"]);
    for (const char* inputs : {"steady", "changing"}) {
        const std::string ticks = std::string(inputs) + "_ticks_per_s",
                          cpu = std::string(inputs) + "_cpu_percent";
        Figures &with = results["counting"], &without = results["uncounted"];
        if (with.count(ticks) && without.count(ticks) && without[ticks] > 0 && without[cpu] > 0)
            std::printf(
                "%s inputs: counting costs %.1f %% ticks/s, %.1f %% CPU (goal: within 5 %%)\n",
                inputs, 100 * (1 - with[ticks] / without[ticks]),
                100 * (with[cpu] / without[cpu] - 1));
    }

    // A figure that could not be measured (no window, a click or a change
    // that never arrived) fails the run rather than leaving a gap.
    bool complete = true;
    for (const auto& [side, programKey] : sides) {
        Figures& figures = results[side];
        for (const char* key : {"steady_ticks_per_s", "steady_cpu_percent", "steady_frames_per_s",
                                "repaint_latency_p99_ms", "peak_rss_mb", "slow_ticks_per_s",
                                "click_to_line_p99_ms", "start_to_first_frame_median_ms",
                                "steady_device_wakeups_per_s", "stamp_error_p99_us"})
            if (!figures.count(key) || figures[key] < 0) {
                std::fprintf(stderr, "program_benchmark: %s: no %s\n", side, key);
                complete = false;
            }
        if (figures["repaint_changes_seen"] < changes || figures["clicks_seen"] < clicks) {
            std::fprintf(stderr, "program_benchmark: %s: changes or clicks went unseen\n", side);
            complete = false;
        }
    }
    // The counting side must really have counted (the driver's counts showed
    // the pulses no read saw), the other must have tracked nothing.
    for (const char* side : {"counting", "uncounted"})
        for (const char* key : {"steady_ticks_per_s", "steady_cpu_percent", "changing_ticks_per_s",
                                "changing_cpu_percent"})
            if (!results[side].count(key)) {
                std::fprintf(stderr, "program_benchmark: %s: no %s\n", side, key);
                complete = false;
            }
    if (results["counting"]["changing_counted_events_per_s"] <= 0) {
        std::fprintf(stderr, "program_benchmark: counting: no change seen through the counts\n");
        complete = false;
    }
    if (results["uncounted"]["changing_events_per_s"] != 0) {
        std::fprintf(stderr, "program_benchmark: uncounted: changes were tracked\n");
        complete = false;
    }
    return complete ? 0 : 2;
}
