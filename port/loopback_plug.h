#pragma once

#include "line_device.h"

namespace port {

// A port simulated in the process with a loopback plug on it: RTS drives CTS,
// DTR drives DSR and DCD, and TXD (a held break) drives RI. Lets anyone try the
// program without serial hardware.
class LoopbackPlug final : public LineDevice {
public:
    int setOutput(OutputLine line, bool on) override;
    int readInputs(InputLines& lines) override;

private:
    bool dtr_ = true;  // a real port raises DTR and RTS when it is opened
    bool rts_ = true;
    bool txdBreak_ = false;
};

}  // namespace port
