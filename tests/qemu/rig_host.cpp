// The host side of the QEMU rigs whose device under test has a far end on
// the host: QEMU's emulated FTDI adapter (the USB rig) and a 16550 UART of
// the UART rig (its counts rows). It gives that device a far end with modem
// lines, runs QEMU, and answers the guest's requests on a serial link of
// their own: pull the adapter out or plug it back in over QMP, drive the
// inputs, and tell what reached the host side.
//
// The device's chardev is a host pty slave that QEMU opens as a serial line
// (-chardev serial,path=@PTY@). A pty has no modem lines, so QEMU runs under
// the modem-line layer (libfakemodem.so) wired like the loopback plug: DTR
// comes back as DSR and DCD, RTS as CTS, and the layer's log records every
// switch QEMU forwards and every status read it makes. The inputs this
// program drives (the layer's state, word 1) come on beside the wires. Break
// and the framing never reach a pty (QEMU does not forward break, and a pty
// forces 8 data bits and no parity), so they are read from QEMU's trace of
// the adapter's control requests (-trace usb_serial_*).
//
// QEMU hands the lines on in its own time: the UART model reads them every
// 10 ms while the guest's driver has the modem-status interrupt on; the FTDI
// model only in the header of a packet that carries received bytes (and when
// the driver asks). So each level driven is held until the layer's log shows
// QEMU has read it and a while longer. A real FTDI chip sends its lines at
// least every latency period (16 ms) whether or not bytes came, and its
// driver counts their changes from those packets; to be that chip, the host
// sends the adapter one byte after every change of its inputs, those the
// wires bring back from the outputs included.
//
// Requests, one line each, answered with one line:
//   hello         "controller NAME"
//   unplug        QMP device_del of the adapter: "unplugged" or "error TEXT"
//   plug          QMP device_add of it again, same id, bus and port
//   mark          starts a new step: "marked"
//   lines         the outputs as the layer's log last saw QEMU set them, and
//                 how many switches since the mark: "lines DTR=1 RTS=0 sets=2"
//   settings      the pty's termios and the trace's last framing and break,
//                 and how many framing requests since the mark: "settings
//                 pty=9600 pty_stop=1 baud=9600 parity=N data=8 stop=1 break=0
//                 framings=1"
//   inputs LINES  drives these inputs on and the others off ("CTS,RI" or
//                 "none"), once QEMU has read them: "inputs CTS,RI"
//   pulse LINE N  N pulses on one input, each level held until QEMU has read
//                 it and at least 30 ms: "pulsed 3, on 31.0 to 45.2 ms"
//
// Usage: rig_host WORK_DIR CONTROLLER LAYER -- QEMU ARGUMENT...
//   CONTROLLER is uhci or xhci for the adapter, whose QMP socket
//   (WORK_DIR/qmp.sock) QEMU must serve, or uart for a UART, which has none.
//   WORK_DIR holds control.sock, which QEMU must serve, and trace.log and
//   layer.log, which QEMU writes; every "@PTY@" in QEMU's arguments becomes
//   the pty's path. Exits with QEMU's exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "program_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Follows a file another process appends to, one whole line at a time.
class FileFollower {
public:
    explicit FileFollower(std::string path) : path_(std::move(path)) {}

    template <typename OnLine>
    void readNew(OnLine onLine) {
        std::ifstream in(path_, std::ios::binary);
        if (!in) return;
        in.seekg(offset_);
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // not ended yet: read again next time
            offset_ += static_cast<std::streamoff>(line.size() + 1);
            onLine(line);
        }
    }

private:
    std::string path_;
    std::streamoff offset_ = 0;
};

// What QEMU's trace says the guest asked the adapter for.
struct TraceState {
    int baud = 0;
    char parity = '?';
    int dataBits = 0;
    int stopBits = 0;
    int breakOn = 0;
    int framingsSinceMark = 0;

    void apply(const std::string& line) {
        unsigned request = 0, value = 0;
        int number = 0, data = 0, stop = 0;
        char parityLetter = 0;
        if (const auto at = line.find("usb_serial_set_baud "); at != std::string::npos) {
            if (std::sscanf(line.c_str() + at, "usb_serial_set_baud dev %*d:%*d baud rate %d",
                            &number) == 1)
                baud = number;
        } else if (const auto at2 = line.find("usb_serial_set_data "); at2 != std::string::npos) {
            if (std::sscanf(line.c_str() + at2,
                            "usb_serial_set_data dev %*d:%*d parity %c, data bits %d, stop bits %d",
                            &parityLetter, &data, &stop) == 3) {
                parity = parityLetter;
                dataBits = data;
                stopBits = stop;
                ++framingsSinceMark;
            }
        } else if (const auto at3 = line.find("usb_serial_handle_control ");
                   at3 != std::string::npos) {
            // FTDI's SET_DATA (vendor request 4) carries the break in bit 14.
            constexpr unsigned kSetData = 0x4004, kBreakBit = 0x4000;
            if (std::sscanf(line.c_str() + at3,
                            "usb_serial_handle_control dev %*d:%*d got control 0x%x, value 0x%x",
                            &request, &value) == 2 &&
                request == kSetData)
                breakOn = (value & kBreakBit) ? 1 : 0;
        }
    }
};

// The modem lines by their names in the layer's log.
constexpr std::pair<const char*, std::uint32_t> kLineBits[] = {
    {"DTR", TIOCM_DTR}, {"RTS", TIOCM_RTS}, {"CTS", TIOCM_CTS},
    {"DCD", TIOCM_CAR}, {"DSR", TIOCM_DSR}, {"RI", TIOCM_RNG},
};

// "CTS|DSR" (the layer's log) or "CTS,DSR" (a request) as bits; "0" and
// "none" are none. Nothing when a name is unknown.
std::optional<std::uint32_t> bitsNamed(const std::string& names) {
    std::uint32_t bits = 0;
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t end = names.find_first_of("|,", start);
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        if (name == "0" || name == "none") continue;
        bool known = false;
        for (const auto& [lineName, bit] : kLineBits)
            if (name == lineName) bits |= bit, known = true;
        if (!known) return std::nullopt;
    }
    return bits;
}

// What the layer's log says QEMU did to the pty's outputs and read of its
// lines. QEMU switches them with TIOCMSET ("<ns> TIOCMSET DTR|RTS = 0"; "0"
// for none) and reads them with TIOCMGET ("<ns> TIOCMGET = CTS|DSR").
struct LayerState {
    int dtr = 0;
    int rts = 0;
    int setsSinceMark = 0;
    int sets = 0;
    std::int64_t lastReadNs = 0;  // CLOCK_MONOTONIC, as the layer stamps
    std::uint32_t lastReadBits = 0;

    void apply(const std::string& line) {
        if (const auto at = line.find(" TIOCMGET = "); at != std::string::npos) {
            if (const auto bits = bitsNamed(line.substr(at + 12))) {
                lastReadNs = std::atoll(line.c_str());
                lastReadBits = *bits;
            }
            return;
        }
        const auto at = line.find(" TIOCMSET ");
        if (at == std::string::npos) return;
        const std::string bits = line.substr(at + 10, line.find(" = ", at) - at - 10);
        dtr = bits.find("DTR") != std::string::npos;
        rts = bits.find("RTS") != std::string::npos;
        ++setsSinceMark;
        ++sets;
    }
};

// The inputs this program drives: word 1 of the layer's state file, which the
// layer reads at every status read.
class DrivenInputs {
public:
    explicit DrivenInputs(const std::string& statePath) {
        const int fd = ::open(statePath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) throw systemError("open " + statePath);
        void* mapped = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED) throw systemError("mmap " + statePath);
        words_ = static_cast<std::uint32_t*>(mapped);
    }
    ~DrivenInputs() { ::munmap(words_, kSize); }
    DrivenInputs(const DrivenInputs&) = delete;
    DrivenInputs& operator=(const DrivenInputs&) = delete;

    void set(std::uint32_t bits) { std::atomic_ref<std::uint32_t>(words_[1]).store(bits); }

private:
    static constexpr std::size_t kSize = 8;
    std::uint32_t* words_ = nullptr;
};

int speedOf(speed_t code) {
    static const std::map<speed_t, int> kSpeeds = {
        {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
        {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
        {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
    };
    const auto found = kSpeeds.find(code);
    return found == kSpeeds.end() ? -1 : found->second;
}

int connectUnix(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw systemError("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// Reads one line from a blocking descriptor; nothing at end of file.
std::optional<std::string> readLine(int fd, std::string& buffer) {
    for (;;) {
        if (const auto end = buffer.find('\n'); end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw systemError("write");
        done += static_cast<std::size_t>(wrote);
    }
}

// QEMU's machine protocol, one command at a time.
class Qmp {
public:
    explicit Qmp(int fd) : fd_(fd) {
        readLine(fd_, buffer_);  // the greeting
        if (auto answer = execute(R"({"execute":"qmp_capabilities"})"); !answer.empty())
            throw std::runtime_error("QMP: " + answer);
    }

    // Runs the command; returns "" or the error's description.
    std::string execute(const std::string& command) {
        writeAll(fd_, command + "\n");
        while (auto line = readLine(fd_, buffer_)) {
            if (line->find("\"return\"") != std::string::npos) return "";
            if (line->find("\"error\"") != std::string::npos) {
                const auto at = line->find("\"desc\": \"");
                return at == std::string::npos
                           ? *line
                           : line->substr(at + 9, line->find('"', at + 9) - at - 9);
            }
            // Anything else is an event (DEVICE_DELETED and the like).
        }
        return "QMP closed";
    }

private:
    int fd_;
    std::string buffer_;
};

class Rig {
public:
    // qmp is null on a rig without one (a UART cannot be pulled out).
    Rig(std::string work, std::string controller, Qmp* qmp, int ptyMaster)
        : work_(std::move(work)),
          controller_(std::move(controller)),
          qmp_(qmp),
          ptyMaster_(ptyMaster),
          carryWithByte_(controller_ != "uart"),
          trace_(work_ + "/trace.log"),
          layer_(work_ + "/layer.log"),
          inputs_(work_ + "/layer-state") {}

    std::string answer(const std::string& request) {
        if (request == "hello") return "controller " + controller_;
        if (request == "unplug" || request == "plug") {
            if (!qmp_) return "error no adapter to " + request + " on this rig";
            const auto start = Clock::now();
            std::string error;
            if (request == "unplug") {
                error = qmp_->execute(R"({"execute":"device_del","arguments":{"id":"adapter"}})");
            } else {
                // The adapter pulled out lets go of its chardev only once QEMU
                // has finished with it, which can take a moment after the
                // guest has seen it go.
                for (;;) {
                    error = qmp_->execute(
                        R"({"execute":"device_add","arguments":{"driver":"usb-serial",)"
                        R"("id":"adapter","chardev":"adapter","bus":"usb.0","port":"1"}})");
                    if (error.find("is in use") == std::string::npos ||
                        Clock::now() - start > kChardevFreedWithin)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            const double took = millisecondsSince(start);
            if (took > slowestQmp_) slowestQmp_ = took;
            ++(request == "unplug" ? unplugs_ : plugs_);
            return error.empty() ? request + "ged" : "error " + error;
        }
        follow();
        if (request == "mark") {
            traceState_.framingsSinceMark = 0;
            layerState_.setsSinceMark = 0;
            return "marked";
        }
        if (request == "lines") {
            char text[96];
            std::snprintf(text, sizeof text, "lines DTR=%d RTS=%d sets=%d", layerState_.dtr,
                          layerState_.rts, layerState_.setsSinceMark);
            return text;
        }
        if (request == "settings") {
            termios slave{};  // the master's TCGETS reads the slave's termios
            int speed = -1, stop = -1;
            if (::tcgetattr(ptyMaster_, &slave) == 0) {
                speed = speedOf(::cfgetospeed(&slave));
                stop = (slave.c_cflag & CSTOPB) ? 2 : 1;
            }
            char text[160];
            std::snprintf(text, sizeof text,
                          "settings pty=%d pty_stop=%d baud=%d parity=%c data=%d stop=%d "
                          "break=%d framings=%d",
                          speed, stop, traceState_.baud, traceState_.parity, traceState_.dataBits,
                          traceState_.stopBits, traceState_.breakOn, traceState_.framingsSinceMark);
            return text;
        }
        if (request.rfind("inputs ", 0) == 0) return driveInputs(request.substr(7));
        if (request.rfind("pulse ", 0) == 0) return pulse(request.substr(6));
        return "error unknown request \"" + request + "\"";
    }

    // Carries a change of the wired inputs (QEMU switched the outputs) to the
    // adapter's driver, as a real chip's next status packet would.
    void carryWiredChanges() {
        follow();
        if (!carryWithByte_ || layerState_.sets == carriedSets_) return;
        carriedSets_ = layerState_.sets;
        writeAll(ptyMaster_, std::string(1, '\0'));
    }

    void printSummary() const {
        std::printf("rig: host: %d unplugs, %d plugs; slowest QMP command %.1f ms; %d pulses\n",
                    unplugs_, plugs_, slowestQmp_, pulses_);
    }

private:
    static constexpr std::uint32_t kInputBits = TIOCM_CTS | TIOCM_CAR | TIOCM_DSR | TIOCM_RNG;
    static constexpr auto kHeldAtLeast = std::chrono::milliseconds(30);
    static constexpr auto kReadWithin = std::chrono::seconds(2);
    static constexpr auto kChardevFreedWithin = std::chrono::seconds(3);

    void follow() {
        trace_.readNew([this](const std::string& line) { traceState_.apply(line); });
        layer_.readNew([this](const std::string& line) { layerState_.apply(line); });
    }

    // Drives the inputs and waits until QEMU has read them; false when it did
    // not within kReadWithin.
    bool setAndAwaitRead(std::uint32_t bits) {
        const std::int64_t changedNs = timing::monotonicNs();
        inputs_.set(bits);
        // The FTDI model hands the lines on with received bytes only.
        if (carryWithByte_) writeAll(ptyMaster_, std::string(1, '\0'));
        const auto deadline = Clock::now() + kReadWithin;
        for (;;) {
            // The guest may still be switching its outputs, which the wires
            // bring back.
            carryWiredChanges();
            if (layerState_.lastReadNs > changedNs &&
                (layerState_.lastReadBits & kInputBits) == bits)
                return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string driveInputs(const std::string& names) {
        const auto bits = bitsNamed(names);
        if (!bits || (*bits & ~kInputBits)) return "error not inputs: " + names;
        if (!setAndAwaitRead(*bits)) return "error QEMU did not read the inputs " + names;
        driven_ = *bits;
        return "inputs " + names;
    }

    std::string pulse(const std::string& arguments) {
        char name[8] = {};
        int count = 0;
        if (std::sscanf(arguments.c_str(), "%7s %d", name, &count) != 2 || count < 1 || count > 100)
            return "error pulse LINE COUNT, not \"" + arguments + "\"";
        const auto bit = bitsNamed(name);
        if (!bit || !(*bit & kInputBits) || (*bit & ~kInputBits) || (*bit & driven_))
            return std::string("error cannot pulse ") + name;
        double shortest = 1e9, longest = 0;
        for (int done = 0; done < count; ++done) {
            Clock::time_point onSince;
            for (const bool on : {true, false}) {
                const auto started = Clock::now();
                if (on) {
                    onSince = started;
                } else {
                    const double held =
                        std::chrono::duration<double, std::milli>(started - onSince).count();
                    shortest = std::min(shortest, held);
                    longest = std::max(longest, held);
                }
                if (!setAndAwaitRead(on ? driven_ | *bit : driven_)) {
                    inputs_.set(driven_);
                    return std::string("error QEMU did not read ") + name + (on ? " on" : " off");
                }
                std::this_thread::sleep_until(started + kHeldAtLeast);
            }
            ++pulses_;
        }
        char text[96];
        std::snprintf(text, sizeof text, "pulsed %d, on for %.1f to %.1f ms", count, shortest,
                      longest);
        return text;
    }

    std::string work_, controller_;
    Qmp* qmp_;
    int ptyMaster_;
    bool carryWithByte_;
    FileFollower trace_, layer_;
    TraceState traceState_;
    LayerState layerState_;
    DrivenInputs inputs_;
    std::uint32_t driven_ = 0;
    int carriedSets_ = 0;
    int unplugs_ = 0, plugs_ = 0, pulses_ = 0;
    double slowestQmp_ = 0;
};

int openPtyMaster(std::string* slavePath) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw systemError("pty");
    *slavePath = ::ptsname(master);
    return master;
}

void createLayerState(const std::string& path) {
    std::ofstream state(path, std::ios::binary | std::ios::trunc);
    const char zeros[8] = {};
    state.write(zeros, sizeof zeros);
    if (!state) throw std::runtime_error("cannot write " + path);
}

pid_t startQemu(std::vector<std::string> arguments, const std::string& pty,
                const std::string& layer, const std::string& work) {
    for (std::string& argument : arguments)
        for (auto at = argument.find("@PTY@"); at != std::string::npos;
             at = argument.find("@PTY@", at))
            argument.replace(at, 5, pty);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const std::string state = work + "/layer-state";
    createLayerState(state);
    const pid_t pid = ::fork();
    if (pid < 0) throw systemError("fork");
    if (pid == 0) {
        ::setenv("LD_PRELOAD", layer.c_str(), 1);
        ::setenv("FAKEMODEM_DEVICE", pty.c_str(), 1);
        // Wired like the loopback plug, with the inputs the guest asks for
        // on beside the wires.
        ::setenv("FAKEMODEM_WIRING", "RTS>CTS,DTR>DSR,DTR>DCD", 1);
        ::setenv("FAKEMODEM_STATE", state.c_str(), 1);
        ::setenv("FAKEMODEM_LOG", (work + "/layer.log").c_str(), 1);
        ::execvp(argv[0], argv.data());
        std::perror(argv[0]);
        ::_exit(127);
    }
    return pid;
}

// Waits for QEMU to serve the socket; -1 if QEMU ended first.
int connectWhenServed(const std::string& path, pid_t qemu) {
    for (;;) {
        if (const int fd = connectUnix(path); fd >= 0) return fd;
        siginfo_t ended{};  // left to be reaped by the caller
        if (::waitid(P_PID, static_cast<id_t>(qemu), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == qemu)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int exitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
        std::fprintf(stderr, "usage: rig_host WORK_DIR CONTROLLER LAYER -- QEMU ARGUMENT...\n");
        return 2;
    }
    const std::string work = argv[1], controller = argv[2], layer = argv[3];
    const std::vector<std::string> qemuArguments(argv + 5, argv + argc);
    ::signal(SIGPIPE, SIG_IGN);
    try {
        std::string pty;
        const int master = openPtyMaster(&pty);
        const pid_t qemu = startQemu(qemuArguments, pty, layer, work);
        const bool pluggable = controller != "uart";
        const int qmpFd = pluggable ? connectWhenServed(work + "/qmp.sock", qemu) : -1;
        const int control =
            pluggable && qmpFd < 0 ? -1 : connectWhenServed(work + "/control.sock", qemu);
        if (control >= 0) {
            std::optional<Qmp> qmp;
            if (pluggable) qmp.emplace(qmpFd);
            Rig rig(work, controller, qmp ? &*qmp : nullptr, master);
            std::string buffer;
            // The guest's requests until QEMU closes the link. Whatever the
            // guest writes to the adapter is read from the pty and dropped;
            // the master is not polled, as it reports a hang-up until QEMU
            // has opened the slave.
            pollfd watched{control, POLLIN, 0};
            for (;;) {
                char drop[4096];
                while (::read(master, drop, sizeof drop) > 0) {
                }
                rig.carryWiredChanges();
                if (::poll(&watched, 1, 5) < 0 && errno != EINTR) throw systemError("poll");
                if (!(watched.revents & (POLLIN | POLLHUP))) continue;
                char chunk[1024];
                const ssize_t got = ::read(control, chunk, sizeof chunk);
                if (got <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(got));
                for (auto end = buffer.find('\n'); end != std::string::npos;
                     end = buffer.find('\n')) {
                    std::string request = buffer.substr(0, end);
                    buffer.erase(0, end + 1);
                    if (!request.empty() && request.back() == '\r') request.pop_back();
                    if (request.empty()) continue;
                    writeAll(control, rig.answer(request) + "\n");
                }
            }
            rig.printSummary();
        } else {
            std::printf("rig: host: QEMU ended before it served its sockets\n");
        }
        int status = 0;
        ::waitpid(qemu, &status, 0);
        return exitStatusOf(status);
    } catch (const std::exception& error) {
        std::printf("rig: host: %s\n", error.what());
        return 1;
    }
}
