#pragma once

#include <optional>
#include <string>

namespace port {

// UUCP lock files ("LCK..ttyUSB0" holding the owner's PID) in the lock
// directory: how minicom, picocom, Qt programs and others tell each other a
// port is taken. The directory is /run/lock (or /var/lock); tests point
// PORT_LOCK_DIR at a folder of their own.
class LockFile {
public:
    LockFile() = default;
    ~LockFile() { release(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // The name of the device node's lock file as minicom, picocom and
    // lockdev write it: "/dev/ttyUSB0" gives "LCK..ttyUSB0".
    static std::string uucpName(const std::string& node);
    // The name Qt gives the lock file of a port opened by this path: the path
    // without "/dev/", '/' made '_' ("/dev/pts/3" gives "LCK..pts_3").
    static std::string qtName(const std::string& path);

    static std::optional<std::string> holder(const std::string& name);

    // Writes our own lock file of that name (PID as ten characters and a
    // newline, as minicom writes it). False when another process made one
    // first; true also when the directory takes no file from us, where
    // nothing can be announced.
    bool take(const std::string& name);
    // Removes our lock file, if we wrote one.
    void release();
    // The path of our lock file, or empty.
    const std::string& path() const { return path_; }

    // Removes every lock file this process holds: at exit, for a device
    // whose thread is stuck in the driver and cannot close it.
    static void releaseAllHeld();

private:
    std::string path_;
    unsigned long inode_ = 0;
};

}  // namespace port
