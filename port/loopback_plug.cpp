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

int LoopbackPlug::readInputs(InputLines& lines) {
    lines.cts = rts_;
    lines.dsr = dtr_;
    lines.dcd = dtr_;
    lines.ri = txdBreak_;
    return 0;
}

}  // namespace port
