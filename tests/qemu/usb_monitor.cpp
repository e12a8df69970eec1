#include "usb_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr char kAllBuses[] = "/sys/kernel/debug/usb/usbmon/0u";

unsigned hexOf(const std::string& text) {
    return static_cast<unsigned>(std::stoul(text, nullptr, 16));
}

}  // namespace

std::string ControlTransfer::describe() const {
    char text[112];
    std::snprintf(text, sizeof text, "%s: %02x %02x %04x%s%s", device.c_str(), requestType, request,
                  value, data.empty() ? "" : " = ", data.c_str());
    return text;
}

UsbMonitor::UsbMonitor() {
    if (::mount("none", "/sys/kernel/debug", "debugfs", 0, nullptr) != 0 && errno != EBUSY)
        throw std::runtime_error(std::string("mount debugfs: ") + std::strerror(errno));
    monitorFd_ = ::open(kAllBuses, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (monitorFd_ < 0)
        throw std::runtime_error(std::string("open ") + kAllBuses + ": " + std::strerror(errno));
    if (::pipe2(stopFds_, O_CLOEXEC) != 0) {
        ::close(monitorFd_);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    reader_ = std::thread([this] { run(); });
}

UsbMonitor::~UsbMonitor() {
    const char stop = 1;
    while (::write(stopFds_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
    ::close(monitorFd_);
    ::close(stopFds_[0]);
    ::close(stopFds_[1]);
}

std::int64_t UsbMonitor::nowUs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec & 0xfff) * 1'000'000LL + now.tv_nsec / 1000;
}

std::size_t UsbMonitor::mark() {
    std::lock_guard lock(mutex_);
    return transfers_.size();
}

std::vector<ControlTransfer> UsbMonitor::since(std::size_t mark) {
    std::lock_guard lock(mutex_);
    if (mark >= transfers_.size()) return {};
    return {transfers_.begin() + static_cast<std::ptrdiff_t>(mark), transfers_.end()};
}

// usbmon's text file has no poll of its own (it always reads as ready), but
// answers a non-blocking read at once: what has queued up is read, then the
// stop pipe is waited on for a few milliseconds. usbmon stamps each event
// itself, so the pause costs no accuracy, and the kernel keeps the events
// meanwhile.
void UsbMonitor::run() {
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(monitorFd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN) return;
        if (got > 0) {
            pending.append(chunk, static_cast<std::size_t>(got));
            for (auto end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                take(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            continue;
        }
        pollfd stop = {stopFds_[0], POLLIN, 0};
        if (::poll(&stop, 1, 5) > 0) return;
    }
}

// "TAG STAMP S Co:1:002:0 s 21 22 0003 0000 0000 0" for a submission with
// its setup packet, "TAG STAMP C Co:1:002:0 0 0" for its completion.
void UsbMonitor::take(const std::string& line) {
    std::istringstream words(line);
    std::string tag, stamp, event, address;
    words >> tag >> stamp >> event >> address;
    if (address.size() < 2 || address[0] != 'C' || (address[1] != 'o' && address[1] != 'i')) return;
    std::lock_guard lock(mutex_);
    if (event == "C") {
        for (auto each = transfers_.rbegin(); each != transfers_.rend(); ++each)
            if (each->tag == tag && !each->completedUs) {
                each->completedUs = std::stoll(stamp);
                break;
            }
        return;
    }
    std::string setup, type, request, value, index, length, size, equals;
    words >> setup >> type >> request >> value >> index >> length >> size >> equals;
    if (event != "S" || setup != "s") return;
    ControlTransfer transfer;
    transfer.tag = tag;
    // "Co:1:002:0": bus 1, device 2.
    transfer.device = address.substr(3, address.rfind(':') - 3);
    transfer.submittedUs = std::stoll(stamp);
    transfer.requestType = hexOf(type);
    transfer.request = hexOf(request);
    transfer.value = hexOf(value);
    if (equals == "=") std::getline(words >> std::ws, transfer.data);
    transfers_.push_back(std::move(transfer));
}
