/*
 * Starts a program in its own temporary folder and measures it from outside. The constructor lays
 * out the folder, maps the files it shares with the preloaded libraries and only then forks, so
 * the child finds everything in place. From there control goes one way through the state and
 * counts words, each change ending in a futex wake, and measurements come back through the probe's
 * mapping, /proc and the call log. The destructor ends the child before it takes the folder away.
 */
#include "program_run.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "program_clock.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCountsSize = 4 * sizeof(std::uint32_t);
constexpr std::size_t kStateSize = 3 * sizeof(std::uint32_t);

// The index of an input's count in the layer's counts file.
int countIndex(std::uint32_t input) {
    switch (input) {
        case TIOCM_CTS:
            return 0;
        case TIOCM_DSR:
            return 1;
        case TIOCM_RNG:
            return 2;
        default:
            return 3;  // TIOCM_CAR
    }
}

// The file is filled with zeros to its full size first, since touching a mapped page beyond the
// end of a file raises SIGBUS. MAP_SHARED lets both processes see each other's writes, and the
// mapping outlives the descriptor. A failed open needs no check of its own: mmap then fails on
// descriptor -1.
void* mapFile(const fs::path& path, std::size_t size) {
    { std::ofstream(path, std::ios::binary).write(std::string(size, '\0').data(), size); }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED) throw std::runtime_error("cannot map " + path.string());
    return memory;
}

}  // namespace

ProgramRun::ProgramRun(const Options& options) {
    char pattern[] = "/tmp/linetester-bench.XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    directory_ = pattern;

    // O_CLOEXEC keeps the master out of the program under test, which gets only the slave side
    // through the symlink.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pty");
    const fs::path device = directory_ / "ttyCOM1";
    fs::create_symlink(::ptsname(master_), device);

    counters_ = static_cast<ProbeCounters*>(mapFile(directory_ / "probe", sizeof(ProbeCounters)));
    state_ = static_cast<std::uint32_t*>(mapFile(directory_ / "state", kStateSize));
    // Set before the fork, so that the program's first status read already finds these inputs.
    setInputs(options.inputs);
    if (options.counts)
        counts_ = static_cast<std::uint32_t*>(mapFile(directory_ / "counts", kCountsSize));

    std::vector<std::string> environment = {
        "PORT_COM1=" + device.string(),
        "LD_PRELOAD=" + options.fakemodem + ":" + options.probe,
        "FAKEMODEM_DEVICE=" + device.string(),
        "FAKEMODEM_STATE=" + (directory_ / "state").string(),
        "FAKEMODEM_STATUS_DELAY_US=" + std::to_string(options.statusDelayMicroseconds),
        "BENCH_PROBE_FILE=" + (directory_ / "probe").string(),
        // A driver whose TIOCMIWAIT wakes the moment an input changes, as the
        // 8250's and cdc_acm's do: the library's event path is what runs.
        "FAKEMODEM_EVENTS=1",
        // Ended with SIGTERM: a lock file it may leave stays in the run's folder.
        "PORT_LOCK_DIR=" + directory_.string(),
    };
    if (options.counts)
        environment.push_back("FAKEMODEM_COUNTS=" + (directory_ / "counts").string());
    if (options.logCalls)
        environment.push_back("FAKEMODEM_LOG=" + (directory_ / "calls.log").string());
    const fs::path errors = directory_ / "stderr";

    // Taken just before the fork, so times measured from it include process start and library
    // loading.
    startedNs_ = timing::monotonicNs();
    pid_ = ::fork();
    if (pid_ == 0) {
        // putenv keeps the pointer it is given, hence the copies; they last until exec replaces
        // the process image.
        for (const std::string& setting : environment) ::putenv(::strdup(setting.c_str()));
        const int errorFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errorFd >= 0) ::dup2(errorFd, 2);
        ::execl(options.program.c_str(), options.program.c_str(), nullptr);
        ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("cannot start " + options.program);
}

// The child is waited for before the folder goes, so it can't write into it during the removal.
ProgramRun::~ProgramRun() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    ::munmap(counters_, sizeof(ProbeCounters));
    ::munmap(state_, kStateSize);
    if (counts_) ::munmap(counts_, kCountsSize);
    if (master_ >= 0) ::close(master_);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

bool ProgramRun::waitForFirstFrame(double seconds) const {
    const std::int64_t deadline = timing::monotonicNs() + static_cast<std::int64_t>(seconds * 1e9);
    // The probe file starts zeroed, so 0 means no frame yet. An ended program, such as one whose
    // exec failed with 127, stops the wait before the deadline.
    while (counters_->firstFrameNs.load() == 0) {
        if (timing::monotonicNs() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// After the inputs, the change number, and a wake for the layer's TIOCMIWAIT
// (tests/fakemodem/fakemodem.cpp, FAKEMODEM_EVENTS).
void ProgramRun::setInputs(std::uint32_t bits) {
    std::atomic_ref(state_[1]).store(bits);
    announceChange();
}

void ProgramRun::announceChange() {
    // The number moves before the wake, so a waiter that compares it on its way to sleep sees the
    // new value and doesn't miss the change. The futex is not a private one, because the waiter is
    // in another process.
    std::atomic_ref(state_[2]).fetch_add(1);
    ::syscall(SYS_futex, &state_[2], FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

// The count moves before the level, as a driver counts an edge the moment it
// latches it.
void ProgramRun::driveInputs(std::uint32_t bits) {
    // XOR leaves the lines that differ: from CTS to CTS|CAR only CAR remains, so counts_[3] goes
    // up by one. Setting the same bits again counts nothing but still announces a change.
    const std::uint32_t changed = std::atomic_ref(state_[1]).load() ^ bits;
    if (counts_)
        for (const std::uint32_t input : {TIOCM_CTS, TIOCM_DSR, TIOCM_RNG, TIOCM_CAR})
            if (changed & input) std::atomic_ref(counts_[countIndex(input)]).fetch_add(1);
    setInputs(bits);
}

void ProgramRun::pulse(std::uint32_t input) {
    if (!counts_) return;
    // Two edges bring the line back to its level, so state_[1] stays as it is and only the count
    // and the change number tell of the pulse.
    std::atomic_ref(counts_[countIndex(input)]).fetch_add(2);
    announceChange();
}

long ProgramRun::deviceWakeups() const {
    long total = 0;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "port-device" && name != "port-wait") continue;
        std::ifstream status(task.path() / "status");
        // Both the voluntary and the nonvoluntary line match: 12 and 3 add 15 to the total.
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

std::int64_t ProgramRun::cpuNs() const {
    // schedstat's first field: nanoseconds on a CPU, per thread.
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        std::int64_t onCpu = 0;
        // A thread that ends between the listing and the read fails here and adds nothing.
        if (in >> onCpu) total += onCpu;
    }
    return total;
}

long ProgramRun::peakRssKb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    // Reached when the process is gone or its status has no VmHWM line.
    return -1;
}

// Gives 0 while there is no log. The result can serve as the starting offset for newLogLines(), to
// skip what was logged before.
std::uintmax_t ProgramRun::logSize() const {
    std::error_code error;
    const auto size = fs::file_size(directory_ / "calls.log", error);
    return error ? 0 : size;
}

std::vector<std::string> ProgramRun::newLogLines(std::uintmax_t& offset) const {
    std::ifstream in(directory_ / "calls.log");
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::string> lines;
    std::string line;
    // A last line without its newline sets eof and is left for the next call, as it may still be
    // being written. With "abc\nde" from offset 0, "abc" is returned and the offset becomes 4, the
    // start of "de".
    while (std::getline(in, line) && !in.eof()) {
        offset += line.size() + 1;
        lines.push_back(line);
    }
    return lines;
}
