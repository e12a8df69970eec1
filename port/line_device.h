#pragma once

namespace port {

enum class OutputLine { Dtr, Rts, Break };

struct InputLines {
    bool cts = false;
    bool dcd = false;
    bool dsr = false;
    bool ri = false;
};

// An open port's control lines. Operations return 0 on success or the errno
// value that made them fail.
class LineDevice {
public:
    virtual ~LineDevice() = default;

    virtual int setOutput(OutputLine line, bool on) = 0;
    virtual int readInputs(InputLines& lines) = 0;
};

}  // namespace port
