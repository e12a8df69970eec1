#pragma once

#include <array>
#include <cerrno>
#include <cstdint>

#include "change_tracker.h"

namespace port {

enum class OutputLine { Dtr, Rts, Break };

struct InputLines {
    bool cts = false;
    bool dcd = false;
    bool dsr = false;
    bool ri = false;
};

// The errors with which reads and ioctls fail once the device has gone (an
// adapter pulled out; EPROTO from a USB adapter whose transfers fail).
inline bool meansDeviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPROTO;
}

// One status read: what the device tells of its input lines at once. Kept to
// one step that fills one struct, so that what else a read brings (edge
// counts, say) joins it here.
struct LineStatus {
    int error = 0;  // errno of the failed read, 0 when it worked
    InputLines lines;
};

// An open port's control lines. Operations return 0 on success or the errno
// value that made them fail.
class LineDevice {
public:
    virtual ~LineDevice() = default;

    virtual int setOutput(OutputLine line, bool on) = 0;
    virtual LineStatus readStatus() = 0;
    // The descriptor that reports a hang-up (POLLHUP), or -1 for none.
    virtual int descriptor() const { return -1; }
    // The driver's edge counts of CTS, DCD, DSR and RI (TIOCGICOUNT), or the
    // errno: ENOTTY or EINVAL where the driver keeps none.
    virtual int readCounts(std::array<std::uint32_t, kInputCount>& /*counts*/) { return ENOTTY; }
    virtual RiCounting riCounting() const { return RiCounting::EveryEdge; }
};

}  // namespace port
