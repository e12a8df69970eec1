#pragma once

// Catches every file opened in the watched folders, by any process, through
// the kernel's inotify: an open of a device node is seen however it was made
// (libc's own calls included), and the watch itself opens nothing it watches.
// Header only, so that programs in a QEMU guest can use it as well.

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class OpenWatch {
public:
    // Folders that do not exist are left out; a folder that exists but cannot
    // be watched throws, as the watch would then see nothing.
    explicit OpenWatch(const std::vector<std::string>& folders)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error(std::string("inotify_init1: ") + strerror(errno));
        for (const std::string& folder : folders) {
            const int watch = inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR);
            if (watch >= 0) {
                folders_[watch] = folder;
            } else if (errno != ENOENT) {
                const std::string reason = strerror(errno);
                ::close(fd_);
                throw std::runtime_error("cannot watch " + folder + ": " + reason);
            }
        }
    }
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Paths of the files other than folders opened since the last call, in
    // the order they were opened (a file opened twice is there twice).
    // Events are queued at the moment of the open, so whatever a call made
    // before this one opened is already here.
    std::vector<std::string> takeOpenedFiles() {
        std::vector<std::string> opened;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) break;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_OPEN) == 0 || (event->mask & IN_ISDIR) != 0) continue;
                const auto folder = folders_.find(event->wd);
                if (folder == folders_.end()) continue;
                opened.push_back(event->len > 0 ? folder->second + "/" + event->name
                                                : folder->second);
            }
        }
        return opened;
    }

private:
    int fd_;
    std::map<int, std::string> folders_;
};

}  // namespace testsupport
