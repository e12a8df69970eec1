#include "port_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "errors.h"
#include "node_checks.h"
#include "printable.h"
#include "user_messages.h"
#include "words.h"

namespace port {
namespace {

// Every claim alive in this process, so that releaseAllHeld finds the lock
// files of those left behind. Never destroyed: a device thread left stuck in
// the driver may end its claim after statics are gone.
struct LiveClaims {
    std::mutex mutex;
    std::set<PortClaim*> claims;
};

LiveClaims& live() {
    static auto* claims = new LiveClaims;
    return *claims;
}

// The device node's own path, which names its UUCP lock file; the device is
// still opened by the path given.
std::string realNode(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : path;
}

// A lock file by the node's name, or by a name Qt gives the port, that a
// running program holds.
bool noAnnouncedHolder(const std::string& path, const std::string& node, OpenFailure& failure) {
    for (const std::string& name :
         {LockFile::uucpName(node), LockFile::qtName(node), LockFile::qtName(path)})
        if (const auto reason = LockFile::holder(name)) {
            failure.holderAnnounced = LockFile::namesLiveHolder(name);
            return failure.refuse(OpenFailure::Refused, *reason);
        }
    return true;
}

}  // namespace

PortClaim::PortClaim() {
    std::lock_guard lock(live().mutex);
    live().claims.insert(this);
}

PortClaim::~PortClaim() {
    release();
    std::lock_guard lock(live().mutex);
    live().claims.erase(this);
}

bool PortClaim::announcedAsTaken(const std::string& path) {
    OpenFailure unused;
    return !noAnnouncedHolder(path, realNode(path), unused);
}

bool PortClaim::take(const std::string& path, const struct stat& node, OpenFailure& failure,
                     const std::function<void(int)>& onceHeld) {
    const std::string realPath = realNode(path);
    const auto held = [&] {
        if (onceHeld) onceHeld(fd_);
        return true;
    };
    if (noAnnouncedHolder(path, realPath, failure) && openNode(path, node, failure) &&
        lockDescriptor(path, failure) && held() &&
        announce(LockFile::uucpName(realPath), failure)) {
        std::lock_guard lock(live().mutex);
        exclusive_ = ::ioctl(fd_, TIOCEXCL) == 0;
        return true;
    }
    release();
    return false;
}

bool PortClaim::openNode(const std::string& path, const struct stat& node, OpenFailure& failure) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        // A tty in exclusive mode refuses every open but root's. The mode
        // belongs to the tty, so it outlives a program killed with it set
        // while anything else keeps the tty open.
        if (error == EBUSY)
            return failure.refuse(
                OpenFailure::Refused,
                words("in exclusive use (TIOCEXCL): another program holds it, or one that "
                      "ended left it so while something else keeps the tty open; close that "
                      "program, or open the port once as root, which clears the mode"));
        return failure.refuse(error == ENOENT ? OpenFailure::Absent : OpenFailure::Refused,
                              openErrorWords(error, node));
    }
    return checkOpenedNode(fd_, node, failure);
}

namespace {

// Another process that has the tty of node open, found through /proc/PID/fd
// (stat follows those links to the node without opening it): "minicom (pid
// 4242)". Nothing when none is found, or none may be looked at.
std::optional<std::string> otherOpener(const struct stat& tty) {
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            std::stol(pid) == ::getpid())
            continue;
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            struct stat node {};
            if (::stat(fd.path().c_str(), &node) == 0 && sameTty(node, tty)) {
                std::string command;
                if (std::FILE* comm = std::fopen((process.path() / "comm").c_str(), "re")) {
                    char name[64] = {};
                    if (std::fgets(name, sizeof name, comm)) command = name;
                    std::fclose(comm);
                }
                command = printable(command.substr(0, command.find('\n')), 32);
                return sentence(words("%s (pid %s)"),
                                command.empty() ? std::string(words("another program")) : command,
                                pid);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// flock holds another instance back even when it runs as root, where the
// tty's exclusive mode does not. Exclusive mode found set once flock is ours
// (only root gets this far through it) and no lock file announces a holder
// (checked before the open): a program that holds the tty without either
// (Qt's QSerialPort writes its lock file to a folder of its own choosing)
// shows as another process with the tty open, and the port stays refused,
// naming it. With no other opener, the mode was left by a program that has
// ended while something kept the tty alive (a pty's master side); it is
// cleared and said, since refusing a port nobody holds would leave it
// refused until the next boot.
bool PortClaim::lockDescriptor(const std::string& path, OpenFailure& failure) const {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
        return failure.refuse(OpenFailure::Refused,
                              errorWords(errno == EWOULDBLOCK ? EBUSY : errno));
    int exclusive = 0;
    if (::ioctl(fd_, TIOCGEXCL, &exclusive) != 0 || !exclusive) return true;
    struct stat node {};
    if (::fstat(fd_, &node) != 0) return failure.refuse(OpenFailure::Refused, errorWords(EBUSY));
    if (const auto opener = otherOpener(node)) {
        char reason[256];
        std::snprintf(reason, sizeof reason,
                      words("in use by %s, which has it open in exclusive mode"), opener->c_str());
        return failure.refuse(OpenFailure::Refused, reason);
    }
    if (::ioctl(fd_, TIOCNXCL) != 0) return failure.refuse(OpenFailure::Refused, errorWords(EBUSY));
    char line[512];
    std::snprintf(line, sizeof line,
                  words("%s: exclusive mode was left on by a program that has ended (no lock "
                        "file, no flock, no other process has it open); cleared"),
                  printable(path).c_str());
    tellUser(line);
    return true;
}

bool PortClaim::announce(const std::string& lockName, OpenFailure& failure) {
    LockFile written;
    std::string whyNot;
    if (!written.take(lockName, whyNot)) {
        failure.holderAnnounced = LockFile::namesLiveHolder(lockName);
        return failure.refuse(OpenFailure::Refused, whyNot);
    }
    std::lock_guard lock(live().mutex);
    lockFile_ = written;
    return true;
}

void PortClaim::release() {
    if (fd_ >= 0) {
        // The exclusive mode belongs to the tty, not to this descriptor: it
        // would outlive the close wherever something else keeps the tty.
        std::lock_guard lock(live().mutex);
        if (exclusive_) ::ioctl(fd_, TIOCNXCL);
        exclusive_ = false;
        ::close(fd_);  // flock goes with it
    }
    fd_ = -1;
    // The lock file goes last: the port is announced free once it is.
    std::lock_guard lock(live().mutex);
    lockFile_.remove();
}

// TIOCNXCL takes no lock a stuck status read holds, so it reaches the tty
// while the device thread waits in the driver. exclusive_ is only set and
// cleared under the lock, and the descriptor closed only with it cleared, so
// the descriptor here is still the claim's.
void PortClaim::releaseAllHeld() {
    std::lock_guard lock(live().mutex);
    for (PortClaim* claim : live().claims) {
        if (claim->exclusive_) ::ioctl(claim->fd_, TIOCNXCL);
        claim->exclusive_ = false;
        claim->lockFile_.remove();
    }
}

}  // namespace port
