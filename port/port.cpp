// The library's C entry points. All of them act on the one port held here.
#include "port.h"

#include "port_session.h"

namespace {

port::PortSession& session() {
    static port::PortSession theSession;
    return theSession;
}

}  // namespace

int OPENCOM(const char* settings) { return session().open(settings) ? 1 : 0; }

void DTR(int on) { session().setOutput(port::OutputLine::Dtr, on != 0); }
void RTS(int on) { session().setOutput(port::OutputLine::Rts, on != 0); }
void TXD(int on) { session().setOutput(port::OutputLine::Break, on != 0); }

int32_t CTS(void) { return session().readInput(port::InputLine::Cts); }
int32_t DCD(void) { return session().readInput(port::InputLine::Dcd); }
int32_t DSR(void) { return session().readInput(port::InputLine::Dsr); }
int32_t RI(void) { return session().readInput(port::InputLine::Ri); }
