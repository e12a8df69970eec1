#pragma once

#include <atomic>

#include "line_device.h"
#include "words.h"

namespace port {

// A port simulated in the process with a loopback plug on it: RTS drives CTS,
// DTR drives DSR and DCD, and TXD (a held break) drives RI. Lets anyone try the
// program without serial hardware. Switched on the library's thread and read
// there too, but on the caller's thread in the benchmarks' baseline, so its
// levels are atomic.
class LoopbackPlug final : public LineDevice {
public:
    int setOutput(Line line, bool on) override;
    LineStatus readStatus() override;
    // Every edge its wiring made, as a driver that counts would.
    int readCounts(InputCounts& counts) override;
    std::string shownName() const override { return words("simulated loopback plug"); }

private:
    // A real port raises DTR and RTS when it is opened: the inputs they drive
    // are on.
    std::atomic<LineBits> inputs_{bitOf(Line::Cts) | bitOf(Line::Dsr) | bitOf(Line::Dcd)};
    std::array<std::atomic<std::uint32_t>, kInputCount> counts_{};  // by inputIndex
};

}  // namespace port
