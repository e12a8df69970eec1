/*
 * Turns the process's standard error into a pipe that a background thread splits into timestamped
 * lines. run() appends to messages_ while count() and find() read it, under mutex_. Taking count()
 * before an action and passing it to find() skips earlier matches.
 */
#include "port_messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

PortMessages::PortMessages() {
    int ends[2];
    // dup2 leaves descriptor 2 without close-on-exec, so child programs still inherit it.
    if (::pipe2(ends, O_CLOEXEC) != 0 || ::dup2(ends[1], STDERR_FILENO) < 0)
        throw std::runtime_error(std::string("cannot catch standard error: ") +
                                 std::strerror(errno));
    ::close(ends[1]);
    readFd_ = ends[0];
    // Started last because run() reads readFd_ without the lock.
    thread_ = std::thread([this] { run(); });
}

PortMessages::~PortMessages() {
    // Standard error stays a pipe into a reader that is gone; the program is
    // ending, and closing the last write end lets the reader finish.
    ::close(STDERR_FILENO);
    thread_.join();
    ::close(readFd_);
}

std::size_t PortMessages::count() {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

std::optional<PortMessages::Message> PortMessages::find(const std::string& part, std::size_t from) {
    std::lock_guard lock(mutex_);
    for (std::size_t index = from; index < messages_.size(); ++index)
        if (messages_[index].text.find(part) != std::string::npos) return messages_[index];
    return std::nullopt;
}

void PortMessages::run() {
    std::string pending;
    char chunk[512];
    for (;;) {
        const ssize_t got = ::read(readFd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // Zero means every write end is closed; an unfinished last line is dropped.
        if (got <= 0) return;
        const auto at = Clock::now();
        pending.append(chunk, static_cast<std::size_t>(got));
        // "a\nb" stores "a" and keeps "b" for the next read.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string text = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::lock_guard lock(mutex_);
            messages_.push_back({at, std::move(text)});
        }
    }
}
