#pragma once

// The test's side of libfakemodem.so (tests/fakemodem/fakemodem.cpp): its
// shared state file, its log, and the environment that loads it into a child.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct FakeModemCall {
    std::int64_t nanoseconds = 0;  // CLOCK_MONOTONIC
    std::string call;              // "open", "TIOCMBIS", ...
    std::string argument;          // "DTR", "/dev/pts/3", or empty
    std::string result;            // "0", "CTS|DSR", "-1 EIO", ...
};

// Whether the layer answers TIOCGICOUNT, like a driver that counts every
// edge of the inputs (8250, ftdi_sio, cdc_acm), or leaves it to the pty,
// which does not count.
enum class EdgeCounts { NotKept, Kept };

// Whether the layer is a driver whose TIOCMIWAIT wakes the moment an input
// changes (FAKEMODEM_EVENTS), or one without such a wait (a pty's: ENOTTY,
// or with EdgeCounts::Kept a wait that looks every millisecond).
enum class InputEvents { None, Woken };

class FakeModem {
public:
    static constexpr std::uint32_t kBreak = 0x10000;

    // State and log files go into directory; inputs start all off.
    explicit FakeModem(const std::string& directory, EdgeCounts counts = EdgeCounts::NotKept,
                       InputEvents events = InputEvents::None);
    ~FakeModem();
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    // LD_PRELOAD and FAKEMODEM_* for a child that should see modem lines on
    // device; loopback wires the inputs to the outputs.
    std::vector<std::pair<std::string, std::string>> environment(const std::string& device,
                                                                 bool loopback) const;

    std::uint32_t outputs() const;  // TIOCM_DTR | TIOCM_RTS | kBreak
    // The outputs for a test message: "DTR on, RTS off, TXD on".
    std::string describeOutputs() const;
    // TIOCM_CTS | TIOCM_CAR | TIOCM_DSR | TIOCM_RNG; with EdgeCounts::Kept each
    // line that changes counts one edge. With InputEvents::Woken it wakes the
    // layer's waiting TIOCMIWAIT.
    void setInputs(std::uint32_t bits);
    // A pulse on each of these inputs too short for any read: the level stays,
    // the count moves by two (with EdgeCounts::Kept; nothing otherwise).
    void pulse(std::uint32_t bits);
    // The counts the layer hands out: CTS, DSR, RI, DCD, as TIOCGICOUNT has them.
    std::array<std::uint32_t, 4> edgeCounts() const;
    std::vector<FakeModemCall> log() const;
    std::string logText() const;

private:
    std::string statePath_;
    std::string logPath_;
    void announceChange();

    const bool events_;
    std::uint32_t* words_ = nullptr;   // the state file, mapped as the layer maps it
    std::string countsPath_;           // empty: counts not kept
    std::uint32_t* counts_ = nullptr;  // the counts' file, mapped as the layer maps it
};

}  // namespace testsupport
