/*
 * Answers the port library's C functions from memory, so a test decides what the port says and
 * sees afterwards what was asked of it. The setters write one shared set of answers, the C
 * functions read it, and each C call is logged in order. Switches, changed inputs and pulses queue
 * stamped changes, which NEXTCHANGE takes from the front; announceChanges separately signals the
 * descriptor that wakes a reader. The state is process-wide without a lock, so it belongs to one
 * thread, and it lasts from one test to the next until reset.
 */
#include "recording_port.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "program_clock.h"

namespace recording_port {
namespace {

// The initialisers are the state a test starts from, because reset assigns a fresh Answers: a port
// that is open, counts changes and has no loopback.
struct Answers {
    std::map<std::string, std::int32_t> inputs;
    std::map<std::string, std::int32_t> switched;  // last level per output
    std::map<std::string, std::int32_t> levels;    // set by the test
    std::int32_t state = PORT_OPEN;
    std::string text = kOpenText;
    std::vector<port_info> ports;
    std::map<std::string, std::int32_t> changes;  // by input
    bool counted = true;
    bool loopback = false;
    std::deque<port_change> queued;
    std::string driver;
    std::vector<std::string> notReported;  // inputs
};

std::vector<Call>& log() {
    static std::vector<Call> theLog;
    return theLog;
}

std::vector<Switch>& switchLog() {
    static std::vector<Switch> theSwitches;
    return theSwitches;
}

std::vector<std::string>& devices() {
    static std::vector<std::string> theDevices;
    return theDevices;
}

Answers& answers() {
    static Answers theAnswers;
    return theAnswers;
}

// Only ever grows, so a window that cached the text sees every change, also
// across a reset.
std::uint32_t& serial() {
    static std::uint32_t theSerial = 1;
    return theSerial;
}

bool isNotReported(const std::string& line) {
    const auto& lines = answers().notReported;
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Logged before the answer is looked up, so refused reads show in calls() too. A line marked as
// not reported gives -1 even if an input was set for it; one never set reads 0.
std::int32_t read(const char* line) {
    log().push_back({line, {}});
    if (isNotReported(line)) return -1;
    const auto found = answers().inputs.find(line);
    return found == answers().inputs.end() ? 0 : found->second;
}

// The names stand in the order of the PORT_ constants, which must stay consecutive from PORT_DTR
// to PORT_RI. An unknown name gives 0.
std::int32_t lineNumber(const std::string& name) {
    static const char* const names[] = {"DTR", "RTS", "TXD", "CTS", "DCD", "DSR", "RI"};
    for (std::int32_t line = PORT_DTR; line <= PORT_RI; ++line)
        if (name == names[line - PORT_DTR]) return line;
    return 0;
}

void queue(const std::string& line, std::int32_t level, std::int32_t how) {
    answers().queued.push_back(
        {timing::realtimeNs(), timing::monotonicNs(), lineNumber(line), level, how});
}

// The request is recorded even when the line is held elsewhere: with DTR held at 0, DTR(1) appears
// in switches() but queues no change, and LEVEL still answers 0.
void queueSwitch(const char* line, int on, std::int64_t monotonicNs) {
    answers().switched[line] = on;
    switchLog().push_back({line, on ? 1 : 0, monotonicNs});
    // A level set by the test is where the line stays: a switch to another
    // one never reaches it, and no change says it did.
    const auto held = answers().levels.find(line);
    if (held != answers().levels.end() && held->second != (on ? 1 : 0)) return;
    answers().queued.push_back(
        {timing::realtimeNs(), monotonicNs, lineNumber(line), on ? 1 : 0, PORT_SEEN_SWITCHED});
}

// With loopback on, the inputs follow their output through setInput, so the output's own change is
// queued ahead of theirs, and an input already at that level queues none.
void switchLine(const char* line, int on) {
    log().push_back({line, std::to_string(on)});
    queueSwitch(line, on, timing::monotonicNs());
    if (!answers().loopback) return;
    const std::string name = line;
    if (name == "RTS") setInput("CTS", on);
    if (name == "DTR") {
        setInput("DSR", on);
        setInput("DCD", on);
    }
    if (name == "TXD") setInput("RI", on);
}

// Indexed by the line number itself, with "?" in place 0, so this relies on PORT_DTR being 1.
const char* lineName(std::int32_t line) {
    static const char* const names[] = {"?", "DTR", "RTS", "TXD", "CTS", "DCD", "DSR", "RI"};
    return line >= PORT_DTR && line <= PORT_RI ? names[line] : names[0];
}

// strncpy leaves no terminator when the text fills the space, hence the explicit one: "ttyS0" in a
// field of 4 becomes "tty".
void copy(char* field, std::size_t size, const std::string& text) {
    std::strncpy(field, text.c_str(), size - 1);
    field[size - 1] = '\0';
}

// CHANGEFD: one for the whole process, as the library's.
int changeDescriptor() {
    // Nonblocking, so that NEXTCHANGE can read it when nothing was announced without hanging.
    static const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return descriptor;
}

}  // namespace

const std::vector<Call>& calls() { return log(); }

// Returns copies in call order, which outlive clearCalls; calls() returns the live log instead.
std::vector<Call> callsOf(const std::vector<std::string>& operations) {
    std::vector<Call> result;
    for (const Call& call : log())
        if (std::find(operations.begin(), operations.end(), call.operation) != operations.end())
            result.push_back(call);
    return result;
}

const std::vector<Switch>& switches() { return switchLog(); }

const std::vector<std::string>& openedDevices() { return devices(); }

void clearCalls() {
    log().clear();
    devices().clear();
    switchLog().clear();
}

// The serial goes up rather than back to its start, and a descriptor already signalled stays
// readable until NEXTCHANGE finds the queue empty.
void reset() {
    log().clear();
    devices().clear();
    switchLog().clear();
    answers() = Answers{};
    ++serial();
}

void setLoopback(bool loopback) { answers().loopback = loopback; }

// Only the value 1 counts as on. Going from 0 to -1 is therefore stored but is no change, while 1
// to -1 counts as one change, queued with level 0.
void setInput(const std::string& line, std::int32_t value) {
    const auto found = answers().inputs.find(line);
    const bool wasOn = found != answers().inputs.end() && found->second == 1;
    answers().inputs[line] = value;
    if (wasOn == (value == 1)) return;
    ++answers().changes[line];
    queue(line, value == 1 ? 1 : 0, PORT_SEEN_READ);
}

// The input ends where it began, so reading it shows nothing; only the count and the queue do.
// With CTS at 1 and a count of 3, the queue gets 0 then 1 and the count becomes 5.
void pulse(const std::string& line) {
    const auto found = answers().inputs.find(line);
    const bool on = found != answers().inputs.end() && found->second == 1;
    answers().changes[line] += 2;
    queue(line, on ? 0 : 1, PORT_SEEN_COUNTED);
    queue(line, on ? 1 : 0, PORT_SEEN_COUNTED);
}

void setCounted(bool counted) { answers().counted = counted; }

std::vector<std::int32_t> changeCounts() {
    std::vector<std::int32_t> counts;
    for (const char* line : {"CTS", "DCD", "DSR", "RI"}) counts.push_back(answers().changes[line]);
    return counts;
}

// An empty level lets go of the line, and LEVEL answers the last switched level again.
void setLevel(const std::string& line, std::optional<std::int32_t> level) {
    if (level)
        answers().levels[line] = *level;
    else
        answers().levels.erase(line);
}

void setState(std::int32_t state) {
    answers().state = state;
    ++serial();
}

void setText(const std::string& text) {
    answers().text = text;
    ++serial();
}

void setPorts(const std::vector<port_info>& ports) { answers().ports = ports; }

void setDriver(const std::string& driver) { answers().driver = driver; }
void setNotReported(const std::string& line) { answers().notReported.push_back(line); }

port_info makePort(const std::string& device, const std::string& byId,
                   const std::string& description, const std::string& maker,
                   const std::string& model, const std::string& serialNumber,
                   const std::string& usbId) {
    port_info port{};
    copy(port.device, sizeof port.device, device);
    copy(port.by_id, sizeof port.by_id, byId);
    copy(port.description, sizeof port.description, description);
    copy(port.maker, sizeof port.maker, maker);
    copy(port.model, sizeof port.model, model);
    copy(port.serial, sizeof port.serial, serialNumber);
    copy(port.usb_id, sizeof port.usb_id, usbId);
    return port;
}

// Queuing a change does not make the descriptor readable; this does. Several announcements add up
// in the eventfd's counter, and a single read clears them.
void announceChanges() { eventfd_write(changeDescriptor(), 1); }

}  // namespace recording_port

using namespace recording_port;

// Opening does not change the state: after CLOSECOM it returns 0 until setState or reset makes the
// port open again. Forgetting the switched levels makes outputs read 0 afresh, except those held
// by setLevel.
int OPENCOM(const char* settings) {
    log().push_back({"OPENCOM", settings});
    const char* device = std::getenv("PORT_COM1");
    devices().push_back(device ? device : "");
    answers().switched.clear();
    return answers().state == PORT_OPEN ? 1 : 0;
}

void CLOSECOM(void) {
    log().push_back({"CLOSECOM", {}});
    answers().state = PORT_CLOSED;
    answers().text = "COM1: /dev/pts/7 closed";
    ++serial();
}

void DTR(int on) { switchLine("DTR", on); }
void RTS(int on) { switchLine("RTS", on); }
void TXD(int on) { switchLine("TXD", on); }

// Both in one call: both changes with one stamp, as the library gives them.
void DTRRTS(int dtr, int rts) {
    log().push_back({"DTRRTS", std::to_string(dtr) + "," + std::to_string(rts)});
    const std::int64_t now = timing::monotonicNs();
    queueSwitch("DTR", dtr, now);
    queueSwitch("RTS", rts, now);
}

int32_t CTS(void) { return read("CTS"); }
int32_t DCD(void) { return read("DCD"); }
int32_t DSR(void) { return read("DSR"); }
int32_t RI(void) { return read("RI"); }

int32_t PORTSTATE(void) {
    log().push_back({"PORTSTATE", {}});
    return answers().state;
}

// Returns the whole length in bytes, without the terminator, however much was copied: 30 bytes of
// text with a size of 10 copies 9 and returns 30. A size of 0 leaves the buffer untouched.
int32_t PORTTEXT(char* text, int32_t size) {
    log().push_back({"PORTTEXT", {}});
    const std::string& whole = answers().text;
    if (size > 0) {
        const std::size_t copied = std::min(whole.size(), std::size_t(size) - 1);
        std::memcpy(text, whole.data(), copied);
        text[copied] = '\0';
    }
    return int32_t(whole.size());
}

uint32_t PORTSERIAL(void) {
    log().push_back({"PORTSERIAL", {}});
    return serial();
}

// For an output, a level held by the test wins over the last switch. Inputs answer as the read
// functions do, and a number outside the known lines gives -1.
int32_t LEVEL(int32_t line) {
    const std::string name = lineName(line);
    log().push_back({"LEVEL", name});
    if (line >= PORT_CTS && line <= PORT_RI) {
        if (isNotReported(name)) return -1;
        const auto found = answers().inputs.find(name);
        return found == answers().inputs.end() ? 0 : found->second;
    }
    if (line < PORT_DTR || line > PORT_TXD) return -1;
    if (const auto set = answers().levels.find(name); set != answers().levels.end())
        return set->second;
    const auto switched = answers().switched.find(name);
    return switched == answers().switched.end() ? 0 : switched->second;
}

// The driver's name is filled in before the line and state are checked, so the caller gets it even
// when the answer is -1.
int32_t LINEREPORTED(int32_t line, char* driver, int32_t size) {
    log().push_back({"LINEREPORTED", lineName(line)});
    if (driver && size > 0) {
        const std::string& name = answers().driver;
        const std::size_t copied = std::min(name.size(), std::size_t(size) - 1);
        std::memcpy(driver, name.data(), copied);
        driver[copied] = '\0';
    }
    if (line < PORT_CTS || line > PORT_RI || answers().state != PORT_OPEN) return -1;
    return isNotReported(lineName(line)) ? 0 : 1;
}

// Returns how many ports there are, not how many were written: 3 ports with a capacity of 2 fills
// two entries and returns 3.
int32_t PORTLIST(struct port_info* ports, int32_t capacity) {
    log().push_back({"PORTLIST", {}});
    const auto& listed = answers().ports;
    for (std::size_t i = 0; i < listed.size() && std::int32_t(i) < capacity; ++i)
        ports[i] = listed[i];
    return int32_t(listed.size());
}

// Needs an open port, unlike the input reads. The counts themselves survive closing and opening,
// until RESETCHANGES or reset.
int32_t CHANGES(int32_t line) {
    log().push_back({"CHANGES", lineName(line)});
    if (line < PORT_CTS || line > PORT_RI || answers().state != PORT_OPEN) return -1;
    if (isNotReported(lineName(line))) return -1;
    return answers().changes[lineName(line)];
}

int32_t CHANGESCOUNTED(void) {
    log().push_back({"CHANGESCOUNTED", {}});
    return answers().counted && answers().state == PORT_OPEN ? 1 : 0;
}

void RESETCHANGES(void) {
    log().push_back({"RESETCHANGES", {}});
    answers().changes.clear();
}

int32_t CHANGEFD(void) {
    log().push_back({"CHANGEFD", {}});
    return recording_port::changeDescriptor();
}

// The descriptor is cleared only by the call that finds the queue empty, so a reader has to go on
// until it gets 0; stopping earlier leaves an announced descriptor readable.
int32_t NEXTCHANGE(struct port_change* change) {
    log().push_back({"NEXTCHANGE", {}});
    if (answers().queued.empty()) {
        eventfd_t spent = 0;
        eventfd_read(recording_port::changeDescriptor(), &spent);
        return 0;
    }
    *change = answers().queued.front();
    answers().queued.pop_front();
    return 1;
}
