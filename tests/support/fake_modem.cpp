/*
 * Plays the device side of a modem for a child process, through small files that both processes
 * map and a log that is read back as text. The constructor creates and zeroes the files, so it has
 * to run before a child is started with what environment() returns. Inputs and edge counts are
 * written here and outputs are read, all through atomic_ref because the other process uses the
 * same words at the same time. An input change goes out in a fixed order: count, level, then the
 * change number that wakes a waiter.
 */
#include "fake_modem.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "read_file.h"

namespace testsupport {

namespace {

// Writes the zeros first because a mapping needs file behind it: touching a page past the end of
// an empty file raises SIGBUS. Three words make 12 bytes. The temporary stream closes at the end
// of its statement, so the bytes are in the file before it is opened again.
std::uint32_t* mapWords(const std::string& path, std::size_t words) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(std::string(words * sizeof(std::uint32_t), '\0').data(),
               static_cast<std::streamsize>(words * sizeof(std::uint32_t)));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    void* mapped = fd < 0 ? MAP_FAILED
                          : mmap(nullptr, words * sizeof(std::uint32_t), PROT_READ | PROT_WRITE,
                                 MAP_SHARED, fd, 0);
    // The mapping stays valid without its descriptor.
    if (fd >= 0) ::close(fd);
    // A failed open lands here too, as it was turned into MAP_FAILED above.
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + path);
    return static_cast<std::uint32_t*>(mapped);
}

// The index of each input in TIOCGICOUNT's order: CTS, DSR, RI, DCD.
constexpr std::pair<std::uint32_t, int> kCountIndex[] = {
    {TIOCM_CTS, 0}, {TIOCM_DSR, 1}, {TIOCM_RNG, 2}, {TIOCM_CAR, 3}};

}  // namespace

FakeModem::FakeModem(const std::string& directory, EdgeCounts counts, InputEvents events)
    : statePath_(directory + "/fakemodem.state"),
      logPath_(directory + "/fakemodem.log"),
      events_(events == InputEvents::Woken) {
    if (counts == EdgeCounts::Kept) {
        countsPath_ = directory + "/fakemodem.counts";
        counts_ = mapWords(countsPath_, 4);
    }
    std::ofstream(logPath_, std::ios::trunc);
    // The layer's outputs and inputs, and with events the change number.
    words_ = mapWords(statePath_, 3);
}

// The lengths must match those given to mapWords in the constructor. The files themselves stay in
// the directory.
FakeModem::~FakeModem() {
    munmap(words_, 3 * sizeof(std::uint32_t));
    if (counts_) munmap(counts_, 4 * sizeof(std::uint32_t));
}

std::vector<std::pair<std::string, std::string>> FakeModem::environment(const std::string& device,
                                                                        bool loopback) const {
    return {
        {"LD_PRELOAD", FAKEMODEM_LIBRARY},
        {"FAKEMODEM_DEVICE", device},
        {"FAKEMODEM_STATE", statePath_},
        {"FAKEMODEM_LOG", logPath_},
        {"FAKEMODEM_WIRING", loopback ? "loopback" : "test"},
        // The layer is not built with the sanitizers, so in a sanitized
        // build it comes before their runtime.
        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
        {"FAKEMODEM_COUNTS", countsPath_},
        {"FAKEMODEM_EVENTS", events_ ? "1" : ""},
    };
}

// After the change it announces: a wait that sees the new number looks again.
void FakeModem::announceChange() {
    // Without events the word stays 0 and nobody is woken.
    if (!events_) return;
    // The number moves before the wake, so a waiter about to sleep on the old value is turned back
    // by the kernel instead of missing the change. The futex is not a private one, because the
    // waiter is in another process.
    std::atomic_ref<std::uint32_t>(words_[2]).fetch_add(1);
    ::syscall(SYS_futex, &words_[2], FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

std::uint32_t FakeModem::outputs() const {
    return std::atomic_ref<std::uint32_t>(words_[0]).load();
}

void FakeModem::setInputs(std::uint32_t bits) {
    // The count moves before the level, as a driver counts an edge the moment
    // it latches it.
    const std::uint32_t before = std::atomic_ref<std::uint32_t>(words_[1]).load();
    // The XOR keeps only inputs that differ: going from CTS to CTS and DSR adds one to DSR's count
    // and leaves CTS's alone.
    if (counts_)
        for (const auto& [bit, index] : kCountIndex)
            if ((before ^ bits) & bit) std::atomic_ref<std::uint32_t>(counts_[index]).fetch_add(1);
    std::atomic_ref<std::uint32_t>(words_[1]).store(bits);
    announceChange();
}

void FakeModem::pulse(std::uint32_t bits) {
    if (!counts_) return;
    // Two edges, on and off again, while the level word is left untouched.
    for (const auto& [bit, index] : kCountIndex)
        if (bits & bit) std::atomic_ref<std::uint32_t>(counts_[index]).fetch_add(2);
    announceChange();
}

// All zeros when counts are not kept. The four are loaded one by one, so they are no common
// snapshot while inputs change.
std::array<std::uint32_t, 4> FakeModem::edgeCounts() const {
    std::array<std::uint32_t, 4> counts{};
    if (counts_)
        for (int i = 0; i < 4; ++i)
            counts[static_cast<std::size_t>(i)] = std::atomic_ref<std::uint32_t>(counts_[i]).load();
    return counts;
}

std::string FakeModem::describeOutputs() const {
    // Read once, so the three parts describe the same moment.
    const std::uint32_t bits = outputs();
    std::string text = bits & TIOCM_DTR ? "DTR on" : "DTR off";
    text += bits & TIOCM_RTS ? ", RTS on" : ", RTS off";
    text += bits & kBreak ? ", TXD on" : ", TXD off";
    return text;
}

std::vector<FakeModemCall> FakeModem::log() const {
    std::vector<FakeModemCall> calls;
    std::ifstream file(logPath_);
    for (std::string line; std::getline(file, line);) {
        FakeModemCall call;
        const auto equals = line.find(" = ");
        // A line without a result is skipped.
        if (equals == std::string::npos) continue;
        call.result = line.substr(equals + 3);
        std::istringstream head(line.substr(0, equals));
        head >> call.nanoseconds >> call.call;
        // Takes the rest of the head, so an argument may contain spaces. "500 TIOCMBIS DTR = 0"
        // gives 500, "TIOCMBIS", "DTR" and result "0"; with nothing after the call the argument
        // stays empty.
        std::getline(head >> std::ws, call.argument);
        calls.push_back(call);
    }
    return calls;
}

std::string FakeModem::logText() const { return readWholeFile(logPath_); }

}  // namespace testsupport
