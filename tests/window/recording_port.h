#pragma once

// A stand-in for the port library that records every call and answers input
// reads with values the test sets. It implements port.h, so the window links
// against it exactly as against the real library.

#include <cstdint>
#include <string>
#include <vector>

namespace recording_port {

struct Call {
    std::string operation;  // "OPENCOM", "DTR", ...
    std::string argument;   // the text or the level; empty for input reads

    bool operator==(const Call&) const = default;
};

// Every call since the last reset, in order.
const std::vector<Call>& calls();
// Forgets the calls and answers 0 for every input again.
void reset();
// The value CTS, DCD, DSR or RI returns from now on.
void setInput(const std::string& line, std::int32_t value);

}  // namespace recording_port
