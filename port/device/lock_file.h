#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace port {

// UUCP lock files ("LCK..ttyUSB0" holding the owner's PID) in the lock
// directory: how minicom, picocom, Qt programs and others tell each other a
// port is taken. The directory is /run/lock (or /var/lock); tests point
// PORT_LOCK_DIR at a folder of their own. The directory is shared by every
// user (mode 1777), so what lies in it is read as another user may have
// planted it: never followed, never waited on, never trusted as text.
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

    // Why the lock file of that name keeps the port from being opened, as a
    // whole reason: "in use by minicom (pid 4242)", or a sentence that says
    // which file to remove where one is in the way and not ours to remove.
    // Nothing when there is none, it is ours, or it is stale (it is then
    // removed).
    static std::optional<std::string> holder(const std::string& name);
    // Whether the lock file of that name names a process that runs now, other
    // than this one: such a holder can be waited for, since its end is seen.
    static bool namesLiveHolder(const std::string& name);

    // Writes our own lock file of that name (PID as ten characters and a
    // newline, as minicom writes it). Refused, with the reason in whyNot,
    // when another program holds it, a stale one cannot be replaced, or the
    // directory takes no file from us; true also when there is no lock
    // directory at all, where nobody can announce anything.
    bool take(const std::string& name, std::string& whyNot);
    // Removes our lock file while it is still the one we wrote: another
    // program, or a later open of this one, may have taken over a stale one.
    void remove();

private:
    std::string path_;  // empty: none written
    ino_t inode_ = 0;
};

// The PID a lock file's contents name, read strictly: the ten characters of
// HDB UUCP ("      4242\n", spaces then digits then a newline, as minicom,
// picocom and lockdev write it), the first line of Qt's QLockFile
// ("4242\nappname\nhost\n"), or the four binary bytes of old UUCP. The PID
// must lie in 1..4194304 (the kernel's PID_MAX_LIMIT): "4294967297" does not
// wrap to 1, "-1" is no PID. Nothing for anything else.
std::optional<pid_t> lockFilePid(std::string_view contents);

}  // namespace port
