#include "loopback_plug.h"

namespace port {

// The edges are counted before the level changes, as a driver counts an
// edge no later than a read can see it.
int LoopbackPlug::setOutput(OutputLine line, bool on) {
    const auto count = [&](std::int32_t input) { counts_[inputIndex(input)].fetch_add(1); };
    switch (line) {
        case OutputLine::Dtr:
            if (dtr_ != on) {
                count(PORT_DSR);
                count(PORT_DCD);
            }
            dtr_ = on;
            break;
        case OutputLine::Rts:
            if (rts_ != on) count(PORT_CTS);
            rts_ = on;
            break;
        case OutputLine::Break:
            if (txdBreak_ != on) count(PORT_RI);
            txdBreak_ = on;
            break;
    }
    return 0;
}

int LoopbackPlug::readCounts(std::array<std::uint32_t, kInputCount>& counts) {
    for (std::size_t input = 0; input < kInputCount; ++input) counts[input] = counts_[input].load();
    return 0;
}

LineStatus LoopbackPlug::readStatus() {
    LineStatus status;
    status.lines.cts = rts_;
    status.lines.dsr = dtr_;
    status.lines.dcd = dtr_;
    status.lines.ri = txdBreak_;
    return status;
}

}  // namespace port
