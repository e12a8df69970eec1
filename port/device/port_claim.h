#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "line_device.h"
#include "lock_file.h"

namespace port {

// A serial port opened and taken for this process alone: the descriptor,
// flock on it, the tty's exclusive mode (TIOCEXCL) and a UUCP lock file.
// Given back in one place, release() (from the destructor, or from a take
// that is refused), in the opposite order. At exit, releaseAllHeld removes
// the lock files of claims whose device thread is stuck in the driver and so
// never gets there.
class PortClaim {
public:
    PortClaim();
    ~PortClaim();
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // Opens path, whose node checkNode passed as node, and takes it. A port
    // that a lock file announces as another program's is refused before it
    // is opened, since the open alone raises DTR and RTS under that program.
    // Refused, with failure filled and nothing kept, where another program
    // holds it or the opened node is no serial port after all. onceHeld, if
    // given, runs with the descriptor as soon as flock and the exclusive mode
    // show that no other program holds the port, before the lock file is
    // written: the first moment its lines may be touched.
    bool take(const std::string& path, const struct stat& node, OpenFailure& failure,
              const std::function<void(int)>& onceHeld = {});

    // Whether a running program's lock file announces path as taken: read
    // from the lock folder alone, without opening the device, so it can be
    // asked again and again while waiting for that program to end.
    static bool announcedAsTaken(const std::string& path);

    // The open descriptor while taken, else -1.
    int descriptor() const { return fd_; }

    // Clears the exclusive mode and removes the lock file of every claim
    // still held: at exit, for a device whose thread is stuck in the driver
    // and cannot close it. The kernel closes its descriptor, and with it
    // flock, when the process ends.
    static void releaseAllHeld();

private:
    bool openNode(const std::string& path, const struct stat& node, OpenFailure& failure);
    bool lockDescriptor(const std::string& path, OpenFailure& failure) const;
    bool announce(const std::string& lockName, OpenFailure& failure);
    void release();

    int fd_ = -1;
    bool exclusive_ = false;  // guarded by the lock of the live claims
    LockFile lockFile_;       // guarded by the lock of the live claims
};

}  // namespace port
