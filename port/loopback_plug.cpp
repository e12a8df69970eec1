#include "loopback_plug.h"

namespace port {

int LoopbackPlug::setOutput(OutputLine line, bool on) {
    switch (line) {
        case OutputLine::Dtr:
            dtr_ = on;
            break;
        case OutputLine::Rts:
            rts_ = on;
            break;
        case OutputLine::Break:
            txdBreak_ = on;
            break;
    }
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
