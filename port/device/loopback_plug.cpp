#include "loopback_plug.h"

namespace port {
namespace {

// The plug's wiring: which inputs each output drives.
LineBits inputsDrivenBy(Line output) {
    switch (output) {
        case Line::Dtr:
            return bitOf(Line::Dsr) | bitOf(Line::Dcd);
        case Line::Rts:
            return bitOf(Line::Cts);
        default:
            return bitOf(Line::Ri);
    }
}

}  // namespace

// The edges are counted before the level changes, as a driver counts an
// edge no later than a read can see it.
int LoopbackPlug::setOutput(Line line, bool on) {
    const LineBits driven = inputsDrivenBy(line);
    const LineBits before = inputs_.load();
    if (static_cast<bool>(before & driven) != on)
        for (const Line input : kInputs)
            if (driven & bitOf(input)) counts_[inputIndex(input)].fetch_add(1);
    if (on)
        inputs_.fetch_or(driven);
    else
        inputs_.fetch_and(~driven);
    return 0;
}

int LoopbackPlug::readCounts(InputCounts& counts) {
    for (const Line input : kInputs) counts[inputIndex(input)] = counts_[inputIndex(input)].load();
    return 0;
}

LineStatus LoopbackPlug::readStatus() { return {0, inputs_.load()}; }

}  // namespace port
