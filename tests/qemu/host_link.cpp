/*
 * Exchanges text lines with the rig's host over a serial device, one answer line per request. The
 * constructor sets the line up and drops stale bytes; ask() then holds the mutex from the write
 * until the answer is complete, so that concurrent callers cannot get each other's answers.
 */
#include "host_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// QMP's device_add waits for nothing in the guest; the slowest answer seen
// on a loaded host was a few hundred milliseconds.
constexpr int kAnswerTimeoutMs = 10000;

}  // namespace

HostLink::HostLink(const char* device) {
    fd_ = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error(std::string("cannot open ") + device + ": " +
                                 std::strerror(errno));
    // Raw mode matters because an echoing tty would send the host's answers back to it.
    termios raw{};
    ::tcgetattr(fd_, &raw);
    ::cfmakeraw(&raw);
    ::cfsetspeed(&raw, B115200);
    ::tcsetattr(fd_, TCSANOW, &raw);
    ::tcflush(fd_, TCIOFLUSH);
}

HostLink::~HostLink() { ::close(fd_); }

std::string HostLink::ask(const std::string& request) {
    std::lock_guard lock(mutex_);
    const std::string line = request + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot send \"" + request + "\" to the host");
    for (;;) {
        // Bytes after the newline stay for the next call: "ok\npu" returns "ok" and keeps "pu".
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string answer = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return answer;
        }
        pollfd readable{fd_, POLLIN, 0};
        // The limit applies to each wait for more bytes, not to the whole answer.
        if (::poll(&readable, 1, kAnswerTimeoutMs) <= 0)
            throw std::runtime_error("the host did not answer \"" + request + "\"");
        char chunk[256];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}
