#include "recording_port.h"

#include <map>

#include "port.h"

namespace recording_port {
namespace {

std::vector<Call>& log() {
    static std::vector<Call> theLog;
    return theLog;
}

std::map<std::string, std::int32_t>& inputs() {
    static std::map<std::string, std::int32_t> theInputs;
    return theInputs;
}

std::int32_t read(const char* line) {
    log().push_back({line, {}});
    const auto found = inputs().find(line);
    return found == inputs().end() ? 0 : found->second;
}

}  // namespace

const std::vector<Call>& calls() { return log(); }

void reset() {
    log().clear();
    inputs().clear();
}

void setInput(const std::string& line, std::int32_t value) { inputs()[line] = value; }

}  // namespace recording_port

using recording_port::log;
using recording_port::read;

int OPENCOM(const char* settings) {
    log().push_back({"OPENCOM", settings});
    return 1;
}

void DTR(int on) { log().push_back({"DTR", std::to_string(on)}); }
void RTS(int on) { log().push_back({"RTS", std::to_string(on)}); }
void TXD(int on) { log().push_back({"TXD", std::to_string(on)}); }

int32_t CTS(void) { return read("CTS"); }
int32_t DCD(void) { return read("DCD"); }
int32_t DSR(void) { return read("DSR"); }
int32_t RI(void) { return read("RI"); }
