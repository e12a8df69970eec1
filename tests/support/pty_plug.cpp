#include "pty_plug.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
    char pathTemplate[] = "/tmp/linetester-test-XXXXXX";
    if (!mkdtemp(pathTemplate)) throw std::runtime_error("mkdtemp failed");
    path_ = pathTemplate;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

PtyPlug::PtyPlug(std::string linkPath) : linkPath_(std::move(linkPath)) { plug(); }

PtyPlug::~PtyPlug() { pull(); }

void PtyPlug::pull() {
    if (master_ < 0) return;
    // udev removes a by-id link with its device; a dangling link could also
    // come to name another test's pty once the kernel reuses the number.
    ::unlink(linkPath_.c_str());
    ::close(master_);
    master_ = -1;
}

void PtyPlug::plug() {
    pull();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(std::string("cannot make a pty: ") + std::strerror(errno));
    devicePath_ = ptsname(master_);
    // A new link renamed over the old one: the name is never missing.
    const std::string fresh = linkPath_ + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(devicePath_.c_str(), fresh.c_str()) != 0 ||
        ::rename(fresh.c_str(), linkPath_.c_str()) != 0)
        throw std::runtime_error(std::string("cannot link the pty: ") + std::strerror(errno));
}

}  // namespace testsupport
