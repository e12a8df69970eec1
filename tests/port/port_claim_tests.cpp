// The claim that makes a port this process's own, on a pty: what it takes
// (descriptor, flock, the tty's exclusive mode, a lock file), that it gives
// all of it back, and that a refused claim keeps nothing. The lock files go
// to the scratch folder pty_tests.cpp registers (PORT_LOCK_DIR).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "node_checks.h"
#include "port_claim.h"

namespace port {
namespace {

namespace fs = std::filesystem;

// A pty, and a descriptor of its slave opened beside the claim's, through
// which the test sees and sets what the tty holds.
class ClaimedPty {
public:
    ClaimedPty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_ = ::ptsname(master_);
        watcher_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::stat(slave_.c_str(), &node_);
    }
    ~ClaimedPty() {
        if (watcher_ >= 0) ::close(watcher_);
        if (master_ >= 0) ::close(master_);
    }
    ClaimedPty(const ClaimedPty&) = delete;
    ClaimedPty& operator=(const ClaimedPty&) = delete;

    bool ready() const { return watcher_ >= 0; }
    const std::string& slave() const { return slave_; }
    const struct stat& node() const { return node_; }
    int watcher() const { return watcher_; }

    bool exclusive() const {
        int on = -1;
        return ::ioctl(watcher_, TIOCGEXCL, &on) == 0 && on != 0;
    }
    // Whether another open file of the tty could take flock now.
    bool flockFree() const {
        const int other = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        const bool free = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) == 0;
        if (other >= 0) ::close(other);
        return free;
    }

    std::string lockFile() const {
        return lockFileNamed("LCK.." + fs::path(slave_).filename().string());
    }
    static std::string lockFileNamed(const std::string& name) {
        return std::string(std::getenv("PORT_LOCK_DIR")) + "/" + name;
    }

private:
    int master_ = -1;
    int watcher_ = -1;
    std::string slave_;
    struct stat node_ {};
};

// A lock file as minicom writes it.
void writeLockFile(const std::string& path, pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    std::ofstream(path) << text;
}

// The file's text; empty when there is none.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ourLockText() {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    return text;
}

TEST(PortClaim, TakesThePortAndGivesAllOfItBack) {
    ClaimedPty pty;
    ASSERT_TRUE(pty.ready());
    {
        PortClaim claim;
        OpenFailure failure;
        ASSERT_TRUE(claim.take(pty.slave(), pty.node(), failure)) << failure.reason;
        EXPECT_TRUE(::isatty(claim.descriptor()));
        EXPECT_TRUE(pty.exclusive());
        EXPECT_FALSE(pty.flockFree());
        EXPECT_EQ(readFile(pty.lockFile()), ourLockText());
    }
    EXPECT_FALSE(pty.exclusive()) << "the tty's exclusive mode outlived the claim";
    EXPECT_TRUE(pty.flockFree()) << "the descriptor outlived the claim";
    EXPECT_FALSE(fs::exists(pty.lockFile())) << "the lock file outlived the claim";
}

// Whatever refuses the claim, it keeps nothing of what it took before, and
// leaves another's lock file as it was.
TEST(PortClaim, ARefusedClaimKeepsNothing) {
    struct Case {
        const char* name;
        // Makes the pty another's, and undoes that.
        std::function<void(const ClaimedPty&)> hold;
        std::function<void(const ClaimedPty&)> undo;
        bool byLockFile;  // refused naming the lock file's process
    };
    const pid_t other = ::getppid();  // a running process that is not this one
    const auto qtLockFile = [](const ClaimedPty& pty) {
        return pty.lockFileNamed("LCK..pts_" + fs::path(pty.slave()).filename().string());
    };
    const Case cases[] = {
        {"flock held through another descriptor",
         [](const ClaimedPty& pty) { ::flock(pty.watcher(), LOCK_EX | LOCK_NB); },
         [](const ClaimedPty& pty) { ::flock(pty.watcher(), LOCK_UN); }, false},
        {"the tty in another program's exclusive mode, with its flock",
         [](const ClaimedPty& pty) {
             ::ioctl(pty.watcher(), TIOCEXCL);
             ::flock(pty.watcher(), LOCK_EX | LOCK_NB);
         },
         [](const ClaimedPty& pty) {
             ::flock(pty.watcher(), LOCK_UN);
             ::ioctl(pty.watcher(), TIOCNXCL);
         },
         false},
        {"a running program's lock file",
         [&](const ClaimedPty& pty) { writeLockFile(pty.lockFile(), other); },
         [](const ClaimedPty& pty) { fs::remove(pty.lockFile()); }, true},
        {"a running Qt program's lock file, named after the path",
         [&](const ClaimedPty& pty) { writeLockFile(qtLockFile(pty), other); },
         [&](const ClaimedPty& pty) { fs::remove(qtLockFile(pty)); }, true},
    };
    std::string command;
    std::getline(std::ifstream("/proc/" + std::to_string(other) + "/comm"), command);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClaimedPty pty;
        ASSERT_TRUE(pty.ready());
        c.hold(pty);
        const std::string lockFileBefore = readFile(pty.lockFile());
        PortClaim claim;
        OpenFailure failure;
        EXPECT_FALSE(claim.take(pty.slave(), pty.node(), failure));
        EXPECT_EQ(failure.kind, OpenFailure::Refused);
        EXPECT_EQ(failure.reason,
                  c.byLockFile ? "in use by " + command + " (pid " + std::to_string(other) + ")"
                               : "in use by another program");
        EXPECT_EQ(claim.descriptor(), -1);
        EXPECT_EQ(readFile(pty.lockFile()), lockFileBefore);
        c.undo(pty);
        EXPECT_FALSE(pty.exclusive()) << "the refused claim left the tty exclusive";
        EXPECT_TRUE(pty.flockFree()) << "the refused claim kept its descriptor";
    }
}

// At exit, a claim whose device thread is stuck in the driver never reaches
// its release: its lock file is removed and its exclusive mode cleared for
// it, and a lock file that another
// program writes afterwards is not the claim's to remove.
TEST(PortClaim, AtExitTheLockFilesOfClaimsStillHeldGo) {
    ClaimedPty pty;
    ASSERT_TRUE(pty.ready());
    auto claim = std::make_unique<PortClaim>();
    OpenFailure failure;
    ASSERT_TRUE(claim->take(pty.slave(), pty.node(), failure)) << failure.reason;
    ASSERT_TRUE(fs::exists(pty.lockFile()));

    PortClaim::releaseAllHeld();
    EXPECT_FALSE(fs::exists(pty.lockFile()));
    EXPECT_FALSE(pty.exclusive()) << "exclusive mode outlived the exit";

    writeLockFile(pty.lockFile(), ::getppid());
    claim.reset();  // the stuck thread got out after all
    EXPECT_TRUE(fs::exists(pty.lockFile())) << "another program's lock file was removed";
    fs::remove(pty.lockFile());
}

}  // namespace
}  // namespace port
