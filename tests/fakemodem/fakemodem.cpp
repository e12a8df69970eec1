// fakemodem: an LD_PRELOAD layer that gives a pseudo-terminal the modem lines
// it lacks, so a test can see what a program did to DTR, RTS and break and can
// drive CTS, DCD, DSR and RI. A pty answers TIOCMGET/TIOCMBIS/TIOCMBIC with
// ENOTTY and ignores TIOCSBRK; this layer answers them itself.
//
// Environment (read once, at the first intercepted call):
//   FAKEMODEM_DEVICE  device path, may be a symlink. An fd is tracked when it
//                     was opened (open, open64, openat, openat64 and their
//                     _2 fortify forms; Qt SerialPort calls open64) or
//                     duplicated (dup, dup2, dup3, fcntl/fcntl64 F_DUPFD*) and
//                     fstat gives the st_rdev that stat(FAKEMODEM_DEVICE) gives
//                     at that moment, so a new pty behind the same symlink is
//                     picked up. close forgets it.
//   FAKEMODEM_STATE   file of 8 bytes (12 with FAKEMODEM_EVENTS), mapped
//                     MAP_SHARED (the test creates it zero-filled). uint32
//                     word 0: outputs, written by the layer: TIOCM_DTR,
//                     TIOCM_RTS, kBreakBit (0x10000) while a break is held.
//                     uint32 word 1: inputs the test writes
//                     (TIOCM_CTS|TIOCM_CAR|TIOCM_DSR|TIOCM_RNG). Both are
//                     accessed atomically. Unset: the state lives in the process.
//   FAKEMODEM_WIRING  "loopback": inputs follow outputs like a loopback plug
//                     (RTS->CTS, DTR->DSR and DCD, break->RI), word 1 ignored.
//                     "RTS>CTS,DTR>DCD,...": inputs follow the outputs so
//                     listed, and word 1 sets inputs on beside them.
//                     Otherwise inputs come from word 1.
//   FAKEMODEM_STATUS_DELAY_US  sleep this long inside every TIOCMGET, like a
//                     slow USB adapter.
//   FAKEMODEM_COUNTS  file of 4 uint32 edge counts, mapped MAP_SHARED (the test
//                     creates it zero-filled), in the order of TIOCGICOUNT's
//                     serial_icounter_struct: CTS, DSR, RI, DCD. Set: TIOCGICOUNT
//                     on a tracked fd answers from it, like a driver that
//                     counts every edge of every input; the test counts the
//                     edges it drives (and pulses too short for any read), the
//                     layer those of the loopback wiring. Unset: TIOCGICOUNT
//                     goes to the pty, which does not count (ENOTTY).
//                     TIOCMIWAIT then waits, as a driver's does, until a
//                     count of the lines asked for moves (0) or a signal
//                     comes (-1 EINTR), looking every millisecond.
//   FAKEMODEM_EVENTS  "1": the layer is a driver that wakes a waiting
//                     TIOCMIWAIT the moment its inputs change. The state file
//                     then has a third uint32 word, a change number that the
//                     test increments after every change it makes to the
//                     inputs or the counts, followed by a FUTEX_WAKE on that
//                     word; TIOCMIWAIT sleeps on it (FUTEX_WAIT, no polling)
//                     until a count of the lines asked for moves (0), a signal
//                     comes (-1 EINTR) or the pty hangs up (-1 EIO, seen at
//                     the next change). TIOCGICOUNT is answered from
//                     FAKEMODEM_COUNTS when set, else from the layer's own
//                     counts of the edges it saw at its calls. The device's
//                     driver link (see FAKEMODEM_DRIVER) names "fakemodem"
//                     unless FAKEMODEM_DRIVER names another.
//   FAKEMODEM_HANG_FILE  when this file exists, the next TIOCMGET on a tracked
//                     fd removes it and hangs as a USB adapter's status read
//                     does when its transfer is lost: the file holds
//                     "<milliseconds> <errno name>" (e.g. "5000 EIO"), the
//                     call sleeps that long and then fails with that error
//                     ("0" as the name: it then answers as usual).
//   FAKEMODEM_MAX_BAUD  a rate above this asked for with TCSETS2 on a
//                     tracked fd is set as 9600, as the 8250 driver falls
//                     back for a rate its clock cannot make.
//   FAKEMODEM_DRIVER  a kernel driver's name ("cdc_acm"): readlink of the
//                     link sysfs keeps for the device's driver,
//                     /sys/dev/char/MAJOR:MINOR/device/driver with the
//                     device's numbers, answers a path ending in that name,
//                     as it would for a real port of that driver; a pty has
//                     no such link. Other links are read as usual.
//   FAKEMODEM_LOG     append one line per handled call:
//                     "<CLOCK_MONOTONIC ns> <call> <argument> = <result>", e.g.
//                     "123 TIOCMBIS DTR = 0", "123 TIOCMGET = CTS|DSR",
//                     "123 open /dev/pts/3 = 5", "123 TIOCSBRK = -1 EIO",
//                     "123 TIOCGICOUNT = CTS 2 DSR 0 RI 0 DCD 1".
//
// Behaviour: a tracked open of a device other than the last one seen (another
// st_rdev, or any device after the last one hung up) resets the outputs to
// DTR|RTS, break off, as a real tty raises them on open. TIOCMGET, TIOCMSET,
// TIOCMBIS, TIOCMBIC, TIOCSBRK and TIOCCBRK on a tracked fd first probe the
// real fd with TCGETS: a pty whose master was closed is hung up and fails with
// EIO, which the call then returns, as a pulled USB adapter does. Timed breaks
// (tcsendbreak) are made inside libc and pass by this layer untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

// The kernel's termios2 (its header clashes with <termios.h>), for TCSETS2.
struct termios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};

namespace {

#ifndef BOTHER
constexpr tcflag_t BOTHER = 0010000;
#endif

constexpr std::uint32_t kBreakBit = 0x10000;
constexpr std::uint32_t kOutputMask = TIOCM_DTR | TIOCM_RTS | kBreakBit;
constexpr std::uint32_t kInputMask = TIOCM_CTS | TIOCM_CAR | TIOCM_DSR | TIOCM_RNG;
constexpr int kMaxTrackedFd = 4096;

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using Openat2Fn = int (*)(int, const char*, int);
using CloseFn = int (*)(int);
using DupFn = int (*)(int);
using Dup2Fn = int (*)(int, int);
using Dup3Fn = int (*)(int, int, int);
using FcntlFn = int (*)(int, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadlinkFn = ssize_t (*)(const char*, char*, size_t);

struct RealCalls {
    OpenFn open;
    OpenFn open64;
    OpenatFn openat;
    OpenatFn openat64;
    Open2Fn open_2;
    Open2Fn open64_2;
    Openat2Fn openat_2;
    Openat2Fn openat64_2;
    CloseFn close;
    DupFn dup;
    Dup2Fn dup2;
    Dup3Fn dup3;
    FcntlFn fcntl;
    FcntlFn fcntl64;
    IoctlFn ioctl;
    ReadlinkFn readlink;
};

RealCalls real;
const char* devicePath = nullptr;
const char* driverName = nullptr;
const char* hangFile = nullptr;
unsigned long maxBaud = 0;
bool loopbackWiring = false;
// FAKEMODEM_WIRING "RTS>CTS,DTR>DCD,...": inputs wired to outputs, by output.
bool listedWiring = false;
std::uint32_t wiredFromDtr = 0, wiredFromRts = 0, wiredFromBreak = 0;
long statusDelayUs = 0;
int logFd = -1;
bool events = false;  // FAKEMODEM_EVENTS: TIOCMIWAIT woken by the change number
std::uint32_t localState[3] = {0, 0, 0};
std::uint32_t* state = localState;
std::uint32_t* edgeCounts = nullptr;  // FAKEMODEM_COUNTS: CTS, DSR, RI, DCD
std::atomic<bool> tracked[kMaxTrackedFd];
std::atomic<dev_t> lastDevice{0};
pthread_once_t initOnce = PTHREAD_ONCE_INIT;

// "RTS>CTS,DTR>DSR,DTR>DCD,TXD>RI": which output drives which input.
void listWiring(const char* text) {
    listedWiring = true;
    static constexpr std::pair<const char*, std::uint32_t> kInputs[] = {
        {"CTS", TIOCM_CTS}, {"DCD", TIOCM_CAR}, {"DSR", TIOCM_DSR}, {"RI", TIOCM_RNG}};
    std::string wiring = text;
    for (std::size_t start = 0; start < wiring.size();) {
        std::size_t end = wiring.find(',', start);
        if (end == std::string::npos) end = wiring.size();
        const std::string pair = wiring.substr(start, end - start);
        start = end + 1;
        const auto arrow = pair.find('>');
        if (arrow == std::string::npos) continue;
        const std::string output = pair.substr(0, arrow), input = pair.substr(arrow + 1);
        std::uint32_t bit = 0;
        for (const auto& [name, value] : kInputs)
            if (input == name) bit = value;
        if (output == "DTR") wiredFromDtr |= bit;
        if (output == "RTS") wiredFromRts |= bit;
        if (output == "TXD") wiredFromBreak |= bit;
    }
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void initialise() {
    real.open = next<OpenFn>("open");
    real.open64 = next<OpenFn>("open64");
    real.openat = next<OpenatFn>("openat");
    real.openat64 = next<OpenatFn>("openat64");
    real.open_2 = next<Open2Fn>("__open_2");
    real.open64_2 = next<Open2Fn>("__open64_2");
    real.openat_2 = next<Openat2Fn>("__openat_2");
    real.openat64_2 = next<Openat2Fn>("__openat64_2");
    real.close = next<CloseFn>("close");
    real.dup = next<DupFn>("dup");
    real.dup2 = next<Dup2Fn>("dup2");
    real.dup3 = next<Dup3Fn>("dup3");
    real.fcntl = next<FcntlFn>("fcntl");
    real.fcntl64 = next<FcntlFn>("fcntl64");
    real.ioctl = next<IoctlFn>("ioctl");
    real.readlink = next<ReadlinkFn>("readlink");

    if (const char* device = std::getenv("FAKEMODEM_DEVICE"); device && *device)
        devicePath = device;
    if (const char* wiring = std::getenv("FAKEMODEM_WIRING"))
        loopbackWiring = std::strcmp(wiring, "loopback") == 0;
    if (const char* wiring = std::getenv("FAKEMODEM_WIRING"); wiring && std::strchr(wiring, '>'))
        listWiring(wiring);
    if (const char* asked = std::getenv("FAKEMODEM_EVENTS")) events = std::strcmp(asked, "1") == 0;
    if (events) driverName = "fakemodem";
    if (const char* driver = std::getenv("FAKEMODEM_DRIVER"); driver && *driver)
        driverName = driver;
    if (const char* hang = std::getenv("FAKEMODEM_HANG_FILE"); hang && *hang) hangFile = hang;
    if (const char* baud = std::getenv("FAKEMODEM_MAX_BAUD"))
        maxBaud = std::strtoul(baud, nullptr, 10);
    if (const char* delay = std::getenv("FAKEMODEM_STATUS_DELAY_US"))
        statusDelayUs = std::strtol(delay, nullptr, 10);
    if (const char* log = std::getenv("FAKEMODEM_LOG"); log && *log)
        logFd = real.open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (const char* file = std::getenv("FAKEMODEM_STATE"); file && *file) {
        const int fd = real.open(file, O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            const std::size_t words = events ? 3 : 2;
            void* mapped = mmap(nullptr, words * sizeof(std::uint32_t), PROT_READ | PROT_WRITE,
                                MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) state = static_cast<std::uint32_t*>(mapped);
            real.close(fd);
        }
        if (state == localState)
            std::fprintf(stderr, "fakemodem: cannot map FAKEMODEM_STATE %s\n", file);
    }
}

// The edge counts' file, mapped like the state file.
void mapEdgeCounts() {
    const char* file = std::getenv("FAKEMODEM_COUNTS");
    if (!file || !*file) return;
    const int fd = real.open(file, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        void* mapped =
            mmap(nullptr, 4 * sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) edgeCounts = static_cast<std::uint32_t*>(mapped);
        real.close(fd);
    }
    if (!edgeCounts) std::fprintf(stderr, "fakemodem: cannot map FAKEMODEM_COUNTS %s\n", file);
}

void ensureInitialised() {
    pthread_once(&initOnce, [] {
        initialise();
        mapEdgeCounts();
    });
}

std::atomic_ref<std::uint32_t> outputs() { return std::atomic_ref<std::uint32_t>(state[0]); }
std::atomic_ref<std::uint32_t> inputsByTest() { return std::atomic_ref<std::uint32_t>(state[1]); }
std::atomic_ref<std::uint32_t> changeNumber() { return std::atomic_ref<std::uint32_t>(state[2]); }

bool isTracked(int fd) {
    return fd >= 0 && fd < kMaxTrackedFd && tracked[fd].load(std::memory_order_acquire);
}

void setTracked(int fd, bool on) {
    if (fd >= 0 && fd < kMaxTrackedFd) tracked[fd].store(on, std::memory_order_release);
}

std::string bitNames(std::uint32_t bits) {
    static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
        {TIOCM_DTR, "DTR"}, {TIOCM_RTS, "RTS"}, {kBreakBit, "BREAK"}, {TIOCM_CTS, "CTS"},
        {TIOCM_CAR, "DCD"}, {TIOCM_DSR, "DSR"}, {TIOCM_RNG, "RI"},
    };
    std::string names;
    for (const auto& [bit, name] : kNames) {
        if (!(bits & bit)) continue;
        if (!names.empty()) names += '|';
        names += name;
    }
    return names.empty() ? "0" : names;
}

std::string resultText(int result, int error) {
    if (result >= 0) return std::to_string(result);
    const char* name = strerrorname_np(error);
    return "-1 " + std::string(name ? name : std::to_string(error).c_str());
}

void writeLog(const char* call, const std::string& argument, const std::string& result) {
    if (logFd < 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::string line = std::to_string(ns) + ' ' + call;
    if (!argument.empty()) line += ' ' + argument;
    line += " = " + result + '\n';
    // One write per line: O_APPEND keeps lines of several threads whole.
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = write(logFd, line.data(), line.size());
    errno = saved;
}

// Called after every successful open: is this the device, and a new one?
void noticeOpen(const char* path, int fd) {
    if (fd < 0 || !devicePath) return;
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode)) return;
    struct stat device {};
    if (stat(devicePath, &device) != 0 || opened.st_rdev != device.st_rdev) return;
    setTracked(fd, true);
    if (lastDevice.exchange(opened.st_rdev) != opened.st_rdev)
        outputs().store(TIOCM_DTR | TIOCM_RTS);
    if (logFd >= 0) writeLog("open", path, std::to_string(fd));
}

void noticeDuplicate(const char* call, int from, int to) {
    if (to < 0 || from == to) return;
    const bool source = isTracked(from);
    setTracked(to, source);
    if (source && logFd >= 0) writeLog(call, std::to_string(from), std::to_string(to));
}

bool isDuplicateCommand(int command) { return command == F_DUPFD || command == F_DUPFD_CLOEXEC; }

// The inputs a listed wiring drives from these outputs.
std::uint32_t listedInputs(std::uint32_t out) {
    return (out & TIOCM_DTR ? wiredFromDtr : 0) | (out & TIOCM_RTS ? wiredFromRts : 0) |
           (out & kBreakBit ? wiredFromBreak : 0);
}

// What the lines read now: outputs as kept here, inputs wired or set by the test.
std::uint32_t modemBits() {
    const std::uint32_t out = outputs().load();
    std::uint32_t in = 0;
    if (listedWiring) {
        // The test's inputs too: a line stuck on beside the wires.
        in = listedInputs(out) | (inputsByTest().load() & kInputMask);
    } else if (loopbackWiring) {
        if (out & TIOCM_RTS) in |= TIOCM_CTS;
        if (out & TIOCM_DTR) in |= TIOCM_DSR | TIOCM_CAR;
        if (out & kBreakBit) in |= TIOCM_RNG;
    } else {
        in = inputsByTest().load() & kInputMask;
    }
    return (out & (TIOCM_DTR | TIOCM_RTS)) | in;
}

// The layer's own counts where FAKEMODEM_EVENTS has no counts file, and the
// inputs it last saw.
std::uint32_t ownCounts[4] = {0, 0, 0, 0};
std::atomic<std::uint32_t> inputsSeen{0};

// The counts of CTS, DSR, RI and DCD as TIOCGICOUNT orders them.
std::atomic_ref<std::uint32_t> edgeCount(int index) {
    return std::atomic_ref<std::uint32_t>(edgeCounts ? edgeCounts[index] : ownCounts[index]);
}

// Without a counts file, the edges of the inputs since the layer last looked
// are counted at every look.
void countSeenEdges(std::uint32_t inputs) {
    if (edgeCounts || !events) return;
    static constexpr std::pair<std::uint32_t, int> kIndex[] = {
        {TIOCM_CTS, 0}, {TIOCM_DSR, 1}, {TIOCM_RNG, 2}, {TIOCM_CAR, 3}};
    const std::uint32_t changed = inputsSeen.exchange(inputs & kInputMask) ^ (inputs & kInputMask);
    for (const auto& [bit, index] : kIndex)
        if (changed & bit) edgeCount(index).fetch_add(1);
}

long futex(std::uint32_t* word, int operation, std::uint32_t value) {
    return syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}

// A change the layer itself made to the inputs (a wiring that follows the
// outputs) wakes a waiting TIOCMIWAIT as one the test makes does.
void announceChange() {
    if (!events) return;
    changeNumber().fetch_add(1);
    futex(&state[2], FUTEX_WAKE, INT32_MAX);
}

// The loopback wiring's inputs changed with its outputs: count their edges.
void countWiredEdges(std::uint32_t outputsBefore, std::uint32_t outputsAfter) {
    if (edgeCounts && listedWiring) {
        static constexpr std::pair<std::uint32_t, int> kIndex[] = {
            {TIOCM_CTS, 0}, {TIOCM_DSR, 1}, {TIOCM_RNG, 2}, {TIOCM_CAR, 3}};
        const std::uint32_t changed = listedInputs(outputsBefore) ^ listedInputs(outputsAfter);
        for (const auto& [bit, index] : kIndex)
            if (changed & bit) edgeCount(index).fetch_add(1);
        return;
    }
    if (!edgeCounts || !loopbackWiring) return;
    const std::uint32_t changed = outputsBefore ^ outputsAfter;
    if (changed & TIOCM_RTS) edgeCount(0).fetch_add(1);  // CTS
    if (changed & TIOCM_DTR) {
        edgeCount(1).fetch_add(1);  // DSR
        edgeCount(3).fetch_add(1);  // DCD
    }
    if (changed & kBreakBit) edgeCount(2).fetch_add(1);  // RI
}

// TIOCGICOUNT on a tracked fd while the counts are kept.
int answerCountRequest(int fd, void* argument) {
    termios probe{};
    if (real.ioctl(fd, TCGETS, &probe) != 0 &&
        (errno == EIO || errno == ENXIO || errno == ENODEV)) {
        const int error = errno;
        if (logFd >= 0) writeLog("TIOCGICOUNT", "", resultText(-1, error));
        errno = error;
        return -1;
    }
    countSeenEdges(modemBits());
    serial_icounter_struct counts{};
    counts.cts = static_cast<int>(edgeCount(0).load());
    counts.dsr = static_cast<int>(edgeCount(1).load());
    counts.rng = static_cast<int>(edgeCount(2).load());
    counts.dcd = static_cast<int>(edgeCount(3).load());
    std::memcpy(argument, &counts, sizeof counts);
    if (logFd >= 0)
        writeLog("TIOCGICOUNT", "",
                 "CTS " + std::to_string(counts.cts) + " DSR " + std::to_string(counts.dsr) +
                     " RI " + std::to_string(counts.rng) + " DCD " + std::to_string(counts.dcd));
    return 0;
}

// TIOCMIWAIT on a tracked fd while the counts are kept.
int answerWaitRequest(int fd, unsigned long lines) {
    static constexpr std::pair<unsigned long, int> kLines[] = {
        {TIOCM_CTS, 0}, {TIOCM_DSR, 1}, {TIOCM_RNG, 2}, {TIOCM_CAR, 3}};
    std::uint32_t before[4];
    for (int i = 0; i < 4; ++i) before[i] = edgeCount(i).load();
    const std::string asked = bitNames(static_cast<std::uint32_t>(lines));
    for (;;) {
        termios probe{};
        if (real.ioctl(fd, TCGETS, &probe) != 0 &&
            (errno == EIO || errno == ENXIO || errno == ENODEV)) {
            const int error = errno;
            if (logFd >= 0) writeLog("TIOCMIWAIT", asked, resultText(-1, error));
            errno = error;
            return -1;
        }
        for (const auto& [bit, index] : kLines)
            if ((lines & bit) && edgeCount(index).load() != before[index]) {
                if (logFd >= 0) writeLog("TIOCMIWAIT", asked, "0");
                return 0;
            }
        const timespec pause{0, 1'000'000};
        if (nanosleep(&pause, nullptr) != 0 && errno == EINTR) {
            if (logFd >= 0) writeLog("TIOCMIWAIT", asked, resultText(-1, EINTR));
            errno = EINTR;
            return -1;
        }
    }
}

// TIOCMIWAIT with FAKEMODEM_EVENTS: asleep on the change number until a count
// of the lines asked for moves. The number is read before the counts are
// compared, so a change made after the comparison leaves it moved and the
// FUTEX_WAIT returns at once.
int answerWokenWaitRequest(int fd, unsigned long lines) {
    static constexpr std::pair<unsigned long, int> kLines[] = {
        {TIOCM_CTS, 0}, {TIOCM_DSR, 1}, {TIOCM_RNG, 2}, {TIOCM_CAR, 3}};
    const std::string asked = bitNames(static_cast<std::uint32_t>(lines));
    const auto fail = [&](int error) {
        if (logFd >= 0) writeLog("TIOCMIWAIT", asked, resultText(-1, error));
        errno = error;
        return -1;
    };
    countSeenEdges(modemBits());
    std::uint32_t before[4];
    for (int i = 0; i < 4; ++i) before[i] = edgeCount(i).load();
    for (;;) {
        const std::uint32_t number = changeNumber().load();
        termios probe{};
        if (real.ioctl(fd, TCGETS, &probe) != 0 &&
            (errno == EIO || errno == ENXIO || errno == ENODEV))
            return fail(EIO);
        countSeenEdges(modemBits());
        for (const auto& [bit, index] : kLines)
            if ((lines & bit) && edgeCount(index).load() != before[index]) {
                if (logFd >= 0) writeLog("TIOCMIWAIT", asked, "0");
                return 0;
            }
        if (futex(&state[2], FUTEX_WAIT, number) != 0 && errno == EINTR) return fail(EINTR);
    }
}

const char* requestName(unsigned long request) {
    switch (request) {
        case TIOCMGET:
            return "TIOCMGET";
        case TIOCMSET:
            return "TIOCMSET";
        case TIOCMBIS:
            return "TIOCMBIS";
        case TIOCMBIC:
            return "TIOCMBIC";
        case TIOCSBRK:
            return "TIOCSBRK";
        case TIOCCBRK:
            return "TIOCCBRK";
        default:
            return nullptr;
    }
}

// The hang FAKEMODEM_HANG_FILE asks for, once: sleeps, then returns the errno
// the call is to fail with, or 0.
int hangIfAsked() {
    if (!hangFile) return 0;
    const int fd = real.open(hangFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64] = {};
    [[maybe_unused]] const ssize_t size = read(fd, text, sizeof text - 1);
    real.close(fd);
    unlink(hangFile);
    char errorName[32] = {};
    long milliseconds = 0;
    if (std::sscanf(text, "%ld %31s", &milliseconds, errorName) < 1) return 0;
    if (logFd >= 0) writeLog("hang", std::to_string(milliseconds), errorName);
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&pause, nullptr);
    static constexpr std::pair<const char*, int> kErrors[] = {
        {"EIO", EIO}, {"EPROTO", EPROTO}, {"ENODEV", ENODEV}, {"ETIMEDOUT", ETIMEDOUT}};
    for (const auto& [errorText, error] : kErrors)
        if (std::strcmp(errorName, errorText) == 0) return error;
    return 0;
}

// A driver whose clock cannot make a rate above maxBaud sets 9600 instead.
void limitRate(termios2& settings) {
    // The rates past 115200 that have a B constant of their own; the others
    // come as BOTHER with the rate in c_ospeed.
    static constexpr std::pair<tcflag_t, unsigned long> kFast[] = {
        {B230400, 230400},   {B460800, 460800},   {B500000, 500000},  {B921600, 921600},
        {B1000000, 1000000}, {B2000000, 2000000}, {B4000000, 4000000}};
    const tcflag_t code = settings.c_cflag & CBAUD;
    unsigned long asked = code == BOTHER ? settings.c_ospeed : 0;
    for (const auto& [each, value] : kFast)
        if (code == each) asked = value;
    if (asked <= maxBaud) return;
    settings.c_cflag = (settings.c_cflag & ~(CBAUD | CIBAUD)) | B9600;
    settings.c_ispeed = settings.c_ospeed = 9600;
}

// Answers a modem-line request on a tracked fd; returns the ioctl's result.
int answerModemRequest(int fd, unsigned long request, void* argument) {
    const char* name = requestName(request);
    std::string argumentText;
    termios probe{};
    if (real.ioctl(fd, TCGETS, &probe) != 0 &&
        (errno == EIO || errno == ENXIO || errno == ENODEV)) {
        // Hung up: the device is gone, and whatever comes next is a new one.
        const int error = errno;
        lastDevice.store(0);
        if (logFd >= 0) writeLog(name, "", resultText(-1, error));
        errno = error;
        return -1;
    }

    std::string resultValue = "0";
    switch (request) {
        case TIOCMGET: {
            if (statusDelayUs > 0) usleep(static_cast<useconds_t>(statusDelayUs));
            if (const int error = hangIfAsked(); error != 0) {
                if (logFd >= 0) writeLog(name, "", resultText(-1, error));
                errno = error;
                return -1;
            }
            const std::uint32_t bits = modemBits();
            countSeenEdges(bits);
            *static_cast<int*>(argument) = static_cast<int>(bits);
            resultValue = bitNames(bits);
            break;
        }
        case TIOCMSET:
        case TIOCMBIS:
        case TIOCMBIC: {
            const auto bits = static_cast<std::uint32_t>(*static_cast<const int*>(argument)) &
                              kOutputMask & ~kBreakBit;
            argumentText = bitNames(bits);
            std::uint32_t current = outputs().load();
            std::uint32_t wanted;
            do {
                wanted = request == TIOCMSET   ? (current & kBreakBit) | bits
                         : request == TIOCMBIS ? current | bits
                                               : current & ~bits;
            } while (!outputs().compare_exchange_weak(current, wanted));
            countWiredEdges(current, wanted);
            announceChange();
            break;
        }
        case TIOCSBRK: {
            const std::uint32_t before = outputs().fetch_or(kBreakBit);
            countWiredEdges(before, before | kBreakBit);
            announceChange();
            break;
        }
        case TIOCCBRK: {
            const std::uint32_t before = outputs().fetch_and(~kBreakBit);
            countWiredEdges(before, before & ~kBreakBit);
            announceChange();
            break;
        }
    }
    if (logFd >= 0) writeLog(name, argumentText, resultValue);
    return 0;
}

// The driver link of the device, FAKEMODEM_DRIVER's answer to it when set.
std::optional<std::string> namedDriverLink(const char* path) {
    struct stat device {};
    if (!driverName || !devicePath || stat(devicePath, &device) != 0) return std::nullopt;
    const std::string link = "/sys/dev/char/" + std::to_string(major(device.st_rdev)) + ":" +
                             std::to_string(minor(device.st_rdev)) + "/device/driver";
    if (link != path) return std::nullopt;
    return std::string("../../../../bus/usb/drivers/") + driverName;
}

int openMode(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    ensureInitialised();
    va_list arguments;
    va_start(arguments, flags);
    const int mode = openMode(flags, arguments);
    va_end(arguments);
    const int fd = real.open(path, flags, mode);
    noticeOpen(path, fd);
    return fd;
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    ensureInitialised();
    va_list arguments;
    va_start(arguments, flags);
    const int mode = openMode(flags, arguments);
    va_end(arguments);
    const int fd = real.open64(path, flags, mode);
    noticeOpen(path, fd);
    return fd;
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
    ensureInitialised();
    va_list arguments;
    va_start(arguments, flags);
    const int mode = openMode(flags, arguments);
    va_end(arguments);
    const int fd = real.openat(dir, path, flags, mode);
    noticeOpen(path, fd);
    return fd;
}

__attribute__((visibility("default"))) int openat64(int dir, const char* path, int flags, ...) {
    ensureInitialised();
    va_list arguments;
    va_start(arguments, flags);
    const int mode = openMode(flags, arguments);
    va_end(arguments);
    const int fd = real.openat64(dir, path, flags, mode);
    noticeOpen(path, fd);
    return fd;
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    ensureInitialised();
    const int fd = real.open_2(path, flags);
    noticeOpen(path, fd);
    return fd;
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    ensureInitialised();
    const int fd = real.open64_2(path, flags);
    noticeOpen(path, fd);
    return fd;
}

__attribute__((visibility("default"))) int __openat_2(int dir, const char* path, int flags) {
    ensureInitialised();
    const int fd = real.openat_2(dir, path, flags);
    noticeOpen(path, fd);
    return fd;
}

__attribute__((visibility("default"))) int __openat64_2(int dir, const char* path, int flags) {
    ensureInitialised();
    const int fd = real.openat64_2(dir, path, flags);
    noticeOpen(path, fd);
    return fd;
}

__attribute__((visibility("default"))) ssize_t readlink(const char* path, char* target,
                                                        size_t size) {
    ensureInitialised();
    const auto named = namedDriverLink(path);
    if (!named) return real.readlink(path, target, size);
    const std::size_t length = std::min(named->size(), size);
    std::memcpy(target, named->data(), length);
    if (logFd >= 0) writeLog("readlink", path, *named);
    return static_cast<ssize_t>(length);
}

__attribute__((visibility("default"))) int close(int fd) {
    ensureInitialised();
    const bool wasTracked = isTracked(fd);
    setTracked(fd, false);
    const int result = real.close(fd);
    if (wasTracked && logFd >= 0) writeLog("close", std::to_string(fd), resultText(result, errno));
    return result;
}

__attribute__((visibility("default"))) int dup(int fd) {
    ensureInitialised();
    const int copy = real.dup(fd);
    noticeDuplicate("dup", fd, copy);
    return copy;
}

__attribute__((visibility("default"))) int dup2(int fd, int target) {
    ensureInitialised();
    const int copy = real.dup2(fd, target);
    noticeDuplicate("dup2", fd, copy);
    return copy;
}

__attribute__((visibility("default"))) int dup3(int fd, int target, int flags) {
    ensureInitialised();
    const int copy = real.dup3(fd, target, flags);
    noticeDuplicate("dup3", fd, copy);
    return copy;
}

__attribute__((visibility("default"))) int fcntl(int fd, int command, ...) {
    ensureInitialised();
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = real.fcntl(fd, command, argument);
    if (isDuplicateCommand(command)) noticeDuplicate("fcntl", fd, result);
    return result;
}

__attribute__((visibility("default"))) int fcntl64(int fd, int command, ...) {
    ensureInitialised();
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = real.fcntl64(fd, command, argument);
    if (isDuplicateCommand(command)) noticeDuplicate("fcntl", fd, result);
    return result;
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    ensureInitialised();
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (isTracked(fd) && request == TIOCGICOUNT && (edgeCounts || events))
        return answerCountRequest(fd, argument);
    if (isTracked(fd) && request == TIOCMIWAIT && events)
        return answerWokenWaitRequest(fd, reinterpret_cast<unsigned long>(argument));
    if (isTracked(fd) && request == TIOCMIWAIT && edgeCounts)
        return answerWaitRequest(fd, reinterpret_cast<unsigned long>(argument));
    if (isTracked(fd) && requestName(request)) return answerModemRequest(fd, request, argument);
    if (isTracked(fd) && request == TCSETS2 && maxBaud > 0 && argument) {
        termios2 settings = *static_cast<const termios2*>(argument);
        limitRate(settings);
        return real.ioctl(fd, request, &settings);
    }
    return real.ioctl(fd, request, argument);
}

}  // extern "C"
