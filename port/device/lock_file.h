#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace port {

// UUCP lock files ("LCK..ttyUSB0" holding the owner's PID) in the lock
// directory: how minicom, picocom, Qt programs and others tell each other a
// port is taken. The directory is /run/lock (or /var/lock); tests point
// PORT_LOCK_DIR at a folder of their own.
//
// A LockFile is one this process wrote. It is a plain value, not removed by
// its destructor: the port claim that holds it removes it, at its release or
// at exit (port_claim.h).
class LockFile {
public:
    // The name of the device node's lock file as minicom, picocom and
    // lockdev write it: "/dev/ttyUSB0" gives "LCK..ttyUSB0".
    static std::string uucpName(const std::string& node);
    // The name Qt gives the lock file of a port opened by this path: the path
    // without "/dev/", '/' made '_' ("/dev/pts/3" gives "LCK..pts_3").
    static std::string qtName(const std::string& path);

    // Who holds the lock file of that name, "minicom (pid 4242)"; nothing
    // when there is none, it is ours, or its process is gone (the stale file
    // is then removed).
    static std::optional<std::string> holder(const std::string& name);

    // Writes our own lock file of that name (PID as ten characters and a
    // newline, as minicom writes it). False when another process made one
    // first; true also when the directory takes no file from us, where
    // nothing can be announced.
    bool take(const std::string& name);
    // Removes our lock file while it is still the one we wrote: another
    // program, or a later open of this one, may have taken over a stale one.
    void remove();

private:
    std::string path_;  // empty: none written
    ino_t inode_ = 0;
};

}  // namespace port
