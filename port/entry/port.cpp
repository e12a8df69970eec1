// The library's C entry points. All of them act on the one port held here.
#include "port.h"

#include <algorithm>
#include <cstring>

#include "port_list.h"
#include "port_session.h"

namespace {

// The benchmarks build this library a second time with every line read
// making its own status read on the caller's thread, to measure what the
// library's way of reading gains. The library itself reads only on the
// device thread.
#ifdef PORT_READ_STATUS_ON_CALLER_THREAD
constexpr auto kStatusReading = port::StatusReading::OnCallerThread;
#else
constexpr auto kStatusReading = port::StatusReading::OnDeviceThread;
#endif

// Destroyed at exit like any static: the switches still queued are made, and
// the port is closed and its lock file removed.
port::PortSession& session() {
    static port::PortSession theSession(kStatusReading);
    return theSession;
}

}  // namespace

int OPENCOM(const char* settings) { return session().open(settings) ? 1 : 0; }
void CLOSECOM(void) { session().close(); }

void DTR(int on) { session().setOutput(port::Line::Dtr, on != 0); }
void RTS(int on) { session().setOutput(port::Line::Rts, on != 0); }
void TXD(int on) { session().setOutput(port::Line::Txd, on != 0); }
void DTRRTS(int dtr, int rts) { session().setDtrAndRts(dtr != 0, rts != 0); }

int32_t CTS(void) { return session().readInput(port::Line::Cts); }
int32_t DCD(void) { return session().readInput(port::Line::Dcd); }
int32_t DSR(void) { return session().readInput(port::Line::Dsr); }
int32_t RI(void) { return session().readInput(port::Line::Ri); }

int32_t PORTSTATE(void) { return static_cast<int32_t>(session().state()); }

int32_t PORTTEXT(char* text, int32_t size) {
    const std::string whole = session().text();
    if (text && size > 0) {
        const std::size_t copied = std::min(whole.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(text, whole.data(), copied);
        text[copied] = '\0';
    }
    return static_cast<int32_t>(whole.size());
}

uint32_t PORTSERIAL(void) { return session().serial(); }

int32_t LEVEL(int32_t line) { return session().level(line); }

int32_t LINEREPORTED(int32_t line, char* driver, int32_t size) {
    std::string name;
    const std::int32_t reported = session().lineReported(line, name);
    if (driver && size > 0) {
        const std::size_t copied = std::min(name.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(driver, name.data(), copied);
        driver[copied] = '\0';
    }
    return reported;
}

int32_t CHANGES(int32_t line) { return session().changes(line); }
int32_t CHANGESCOUNTED(void) { return session().changesCounted() ? 1 : 0; }
void RESETCHANGES(void) { session().resetChanges(); }
int32_t NEXTCHANGE(struct port_change* change) {
    return change && session().nextChange(*change) ? 1 : 0;
}

int32_t CHANGEFD(void) { return session().changeDescriptor(); }

int32_t PORTLIST(struct port_info* ports, int32_t capacity) {
    return port::copyPorts(port::listPorts(), ports, capacity);
}
