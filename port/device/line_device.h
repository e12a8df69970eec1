#pragma once

#include <array>
#include <cerrno>
#include <cstdint>

#include "change_tracker.h"
#include "lines.h"

namespace port {

// One status read: what the device tells of its input lines at once. Kept to
// one step that fills one struct, so that what else a read brings (edge
// counts, say) joins it here.
struct LineStatus {
    int error = 0;        // errno of the failed read, 0 when it worked
    LineBits inputs = 0;  // the bits of the inputs that are on
};

// An open port's control lines. Operations return 0 on success or the errno
// value that made them fail.
class LineDevice {
public:
    virtual ~LineDevice() = default;

    // line is one of kOutputs.
    virtual int setOutput(Line line, bool on) = 0;
    virtual LineStatus readStatus() = 0;
    // The descriptor that reports a hang-up (POLLHUP), or -1 for none.
    virtual int descriptor() const { return -1; }
    // The driver's edge counts of CTS, DCD, DSR and RI (TIOCGICOUNT), or the
    // errno: ENOTTY or EINVAL where the driver keeps none.
    virtual int readCounts(InputCounts& /*counts*/) { return ENOTTY; }
    virtual RiCounting riCounting() const { return RiCounting::EveryEdge; }
};

}  // namespace port
