#pragma once

#include "line_device.h"
#include "port_link.h"

namespace port {

// The device calls that feed the port's change counts and events. Each
// publishes what it found in the link before the feed queues the changes
// that announce it, so a caller who takes a change reads what it announced.

// A switch of device, queued as a change once made and before any read that
// could see what it drives; its level is published first.
inline int switchTracked(PortLink& link, LineDevice& device, Line line, bool on) {
    return link.changes->switchOutput(
        [&] {
            const int error = device.setOutput(line, on);
            if (error == 0) link.levels[outputIndex(line)].store(on ? 1 : 0);
            return error;
        },
        numberOf(line), on);
}

// DTR and RTS of device in one call, queued as two changes once made.
inline int switchBothTracked(PortLink& link, LineDevice& device, bool dtr, bool rts) {
    return link.changes->switchOutputs(
        [&] {
            const int error = device.setDtrAndRts(dtr, rts);
            if (error == 0) {
                link.levels[outputIndex(Line::Dtr)].store(dtr ? 1 : 0);
                link.levels[outputIndex(Line::Rts)].store(rts ? 1 : 0);
            }
            return error;
        },
        dtr, rts);
}

// Whether a tracked read publishes its reading: not while the device is
// being opened, whose first reading waits for the state.
enum class Publish { Reading, Nothing };

// A status read of device that also feeds the port's change counts: the
// driver's edge counts first, then the levels; what it finds changed is
// stamped when the driver's wait woke for it (wakeStamp, ChangeFeed::read),
// or when it was read.
template <typename WakeStamp = NoWake>
LineStatus readTracked(PortLink& link, LineDevice& device, Publish publish = Publish::Reading,
                       bool countsNow = false, WakeStamp wakeStamp = {}) {
    LineStatus status;
    LineBits inputs = 0;
    const auto readLevels = [&](LineBits& levels) {
        status = device.readStatus();
        levels = status.inputs;
        if (publish == Publish::Reading)
            link.inputs.store(status.error ? kUnavailable : status.inputs);
        return status.error;
    };
    status.error = link.changes->read([&](auto& counts) { return device.readCounts(counts); },
                                      readLevels, inputs, countsNow, wakeStamp);
    return status;
}

}  // namespace port
