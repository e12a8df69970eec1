// The library's C entry points. All of them act on the one port held here.
#include "port.h"

#include "port_list.h"
#include "port_session.h"

namespace {

// The benchmarks build this library a second time with the status read on the
// caller's thread, to measure what the background reader gains.
#ifdef PORT_READ_STATUS_ON_CALLER_THREAD
constexpr auto kStatusReading = port::StatusReading::OnCallerThread;
#else
constexpr auto kStatusReading = port::StatusReading::InBackground;
#endif

// Destroyed at exit like any static, which stops the status reader before the
// port is released.
port::PortSession& session() {
    static port::PortSession theSession(kStatusReading);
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

int32_t PORTLIST(struct port_info* ports, int32_t capacity) {
    return port::copyPorts(port::listPorts(), ports, capacity);
}
