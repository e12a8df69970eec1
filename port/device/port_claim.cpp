#include "port_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>

#include "errors.h"
#include "node_checks.h"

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
        if (const auto holder = LockFile::holder(name))
            return failure.refuse(OpenFailure::Refused, "in use by " + *holder);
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

bool PortClaim::take(const std::string& path, const struct stat& node, OpenFailure& failure,
                     const std::function<void(int)>& onceHeld) {
    const std::string realPath = realNode(path);
    const auto held = [&] {
        if (onceHeld) onceHeld(fd_);
        return true;
    };
    if (noAnnouncedHolder(path, realPath, failure) && openNode(path, node, failure) &&
        lockDescriptor(failure) && held() && announce(LockFile::uucpName(realPath), failure)) {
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
        return failure.refuse(error == ENOENT ? OpenFailure::Absent : OpenFailure::Refused,
                              openErrorWords(error, node));
    }
    return checkOpenedNode(fd_, node, failure);
}

// flock holds another instance back even when it runs as root, where the
// tty's exclusive mode does not; a device that another program put into
// exclusive mode counts as in use.
bool PortClaim::lockDescriptor(OpenFailure& failure) const {
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
        return failure.refuse(OpenFailure::Refused,
                              errorWords(errno == EWOULDBLOCK ? EBUSY : errno));
    int exclusive = 0;
    if (::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive)
        return failure.refuse(OpenFailure::Refused, errorWords(EBUSY));
    return true;
}

bool PortClaim::announce(const std::string& lockName, OpenFailure& failure) {
    LockFile written;
    if (!written.take(lockName)) {
        const auto holder = LockFile::holder(lockName);
        return failure.refuse(OpenFailure::Refused,
                              holder ? "in use by " + *holder : errorWords(EBUSY));
    }
    std::lock_guard lock(live().mutex);
    lockFile_ = written;
    return true;
}

void PortClaim::release() {
    if (fd_ >= 0) {
        // The exclusive mode belongs to the tty, not to this descriptor: it
        // would outlive the close wherever something else keeps the tty.
        if (exclusive_) ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);  // flock goes with it
    }
    fd_ = -1;
    exclusive_ = false;
    // The lock file goes last: the port is announced free once it is.
    std::lock_guard lock(live().mutex);
    lockFile_.remove();
}

void PortClaim::releaseAllHeld() {
    std::lock_guard lock(live().mutex);
    for (PortClaim* claim : live().claims) claim->lockFile_.remove();
}

}  // namespace port
