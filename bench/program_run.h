#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "probe_counters.h"

// One run of the real program under benchmark: its COM1 is a pty behind a
// symlink, given modem lines by the fakemodem layer, and the probe counts its
// ticks and frames. Everything lives in a temporary folder removed at the end.
class ProgramRun {
public:
    struct Options {
        std::string program;
        std::string fakemodem;            // libfakemodem.so
        std::string probe;                // libbench_probe.so
        std::uint32_t inputs = 0;         // CTS/DCD/DSR/RI the device shows at start
        int statusDelayMicroseconds = 0;  // cost of one status read
        bool logCalls = false;            // the layer's per-call log
        bool counts = false;              // the layer answers TIOCGICOUNT, as a UART does
    };

    explicit ProgramRun(const Options& options);
    ~ProgramRun();  // ends the program if it still runs
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    std::int64_t startedNs() const { return startedNs_; }
    const ProbeCounters& counters() const { return *counters_; }
    // Waits for the first frame of the window; false when none came in time.
    bool waitForFirstFrame(double seconds) const;
    void setInputs(std::uint32_t bits);
    // With counts: switches the inputs to bits and counts each edge, as a
    // driver does; pulse() counts a pulse of one input (TIOCM_*) too short
    // for any read: two edges, the level unchanged.
    void driveInputs(std::uint32_t bits);
    void pulse(std::uint32_t input);

    // CPU time of all the program's threads so far.
    std::int64_t cpuNs() const;
    // Wake-ups so far of the library's threads that watch the device (named
    // port-device and port-wait): their context switches.
    long deviceWakeups() const;
    // Peak resident set size in kB.
    long peakRssKb() const;
    // The layer's log lines from the given byte offset on; moves the offset.
    std::vector<std::string> newLogLines(std::uintmax_t& offset) const;
    std::uintmax_t logSize() const;

private:
    void announceChange();

    std::filesystem::path directory_;
    int master_ = -1;
    pid_t pid_ = -1;
    std::int64_t startedNs_ = 0;
    ProbeCounters* counters_ = nullptr;
    std::uint32_t* state_ = nullptr;   // outputs, inputs, the change number
    std::uint32_t* counts_ = nullptr;  // CTS, DSR, RI, DCD, as TIOCGICOUNT orders them
};
