#pragma once

// A stand-in for the port library that records every call and answers with
// values the test sets. It implements the calls of port.h the window makes,
// so the window links against it exactly as against the real library.
//
// Unless a test says otherwise it behaves like a port that works: OPENCOM
// succeeds, an output's LEVEL is the level last switched (0 before any),
// an input's LEVEL is what its read returns, PORTSTATE is PORT_OPEN and
// PORTTEXT names a pty.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "port.h"

namespace recording_port {

struct Call {
    std::string operation;  // "OPENCOM", "DTR", "LEVEL", "PORTSERIAL", ...
    std::string argument;   // the text, the level or the line's name; empty
                            // for calls without arguments

    bool operator==(const Call&) const = default;
};

inline void PrintTo(const Call& call, std::ostream* out) {
    *out << call.operation << (call.argument.empty() ? "" : "(" + call.argument + ")");
}

// Every call since the last reset, in order.
const std::vector<Call>& calls();
// The calls of these operations only, in order.
std::vector<Call> callsOf(const std::vector<std::string>& operations);
// A switch of an output as the stand-in made it: its line, the level and
// the moment (CLOCK_MONOTONIC), the stamp of its "switched" change.
struct Switch {
    std::string line;
    std::int32_t level = 0;
    std::int64_t monotonicNs = 0;
};
// Every switch since the last reset (DTRRTS's as two), in order.
const std::vector<Switch>& switches();
// PORT_COM1 at each OPENCOM since the last reset ("" when unset).
const std::vector<std::string>& openedDevices();

// Forgets the calls only.
void clearCalls();
// Forgets the calls and every answer set, back to the working port above.
void reset();
// The value CTS, DCD, DSR or RI returns from now on.
void setInput(const std::string& line, std::int32_t value);
// What LEVEL answers for "DTR", "RTS" or "TXD" from now on; nothing: the
// level last switched again.
void setLevel(const std::string& line, std::optional<std::int32_t> level);
// What PORTSTATE and PORTTEXT answer from now on; each changes PORTSERIAL.
void setState(std::int32_t state);
void setText(const std::string& text);
// Change counts: an input set to 1 from another value or back counts one
// change and queues a "read" change for NEXTCHANGE; pulse counts two and
// queues two "counted" changes, the level reached and the level returned
// to; a switch queues a "switched" change. CHANGESCOUNTED answers counted.
void pulse(const std::string& line);
// With loopback on, the inputs follow the outputs switched as the loopback
// plug wires them (RTS to CTS, DTR to DSR and DCD, TXD to RI), for the
// wiring check.
void setLoopback(bool loopback);
void setCounted(bool counted);
// The change counts as CHANGES gives them, for CTS, DCD, DSR, RI.
std::vector<std::int32_t> changeCounts();

// The driver LINEREPORTED names from now on ("" by default), and an input it
// cannot report: LINEREPORTED answers 0 for it, and its reads, LEVEL and
// CHANGES -1 whatever setInput set, as the library gives such an input. Every other
// input is reported (1) while the state is open.
void setDriver(const std::string& driver);
void setNotReported(const std::string& line);

// Makes CHANGEFD readable, as the library does when it queues a change; the
// next NEXTCHANGE that returns 0 empties it again. The stand-in never does
// so by itself: the tests tick the window themselves.
void announceChanges();

// The ports PORTLIST lists from now on.
void setPorts(const std::vector<port_info>& ports);
// A port_info with the fields given, the rest empty.
port_info makePort(const std::string& device, const std::string& byId = {},
                   const std::string& description = {}, const std::string& maker = {},
                   const std::string& model = {}, const std::string& serial = {},
                   const std::string& usbId = {});

// The text PORTTEXT answers after a reset.
inline constexpr char kOpenText[] = "COM1 /dev/pts/7 · 9600 8N1";

}  // namespace recording_port
