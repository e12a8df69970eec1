#include "fake_modem.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "read_file.h"

namespace testsupport {

FakeModem::FakeModem(const std::string& directory)
    : statePath_(directory + "/fakemodem.state"), logPath_(directory + "/fakemodem.log") {
    std::ofstream(statePath_, std::ios::binary | std::ios::trunc).write("\0\0\0\0\0\0\0\0", 8);
    std::ofstream(logPath_, std::ios::trunc);
    const int fd = ::open(statePath_.c_str(), O_RDWR | O_CLOEXEC);
    void* mapped = fd < 0 ? MAP_FAILED
                          : mmap(nullptr, 2 * sizeof(std::uint32_t), PROT_READ | PROT_WRITE,
                                 MAP_SHARED, fd, 0);
    if (fd >= 0) ::close(fd);
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + statePath_);
    words_ = static_cast<std::uint32_t*>(mapped);
}

FakeModem::~FakeModem() { munmap(words_, 2 * sizeof(std::uint32_t)); }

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
    };
}

std::uint32_t FakeModem::outputs() const {
    return std::atomic_ref<std::uint32_t>(words_[0]).load();
}

void FakeModem::setInputs(std::uint32_t bits) {
    std::atomic_ref<std::uint32_t>(words_[1]).store(bits);
}

std::string FakeModem::describeOutputs() const {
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
        if (equals == std::string::npos) continue;
        call.result = line.substr(equals + 3);
        std::istringstream head(line.substr(0, equals));
        head >> call.nanoseconds >> call.call;
        std::getline(head >> std::ws, call.argument);
        calls.push_back(call);
    }
    return calls;
}

std::string FakeModem::logText() const { return readWholeFile(logPath_); }

}  // namespace testsupport
