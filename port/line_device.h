#pragma once

#include <cerrno>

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

// An open port's control lines. Operations return 0 on success or the errno
// value that made them fail.
class LineDevice {
public:
    virtual ~LineDevice() = default;

    virtual int setOutput(OutputLine line, bool on) = 0;
    virtual int readInputs(InputLines& lines) = 0;
    // The descriptor that reports a hang-up (POLLHUP), or -1 for none.
    virtual int descriptor() const { return -1; }
};

}  // namespace port
