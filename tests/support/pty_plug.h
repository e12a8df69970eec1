#pragma once

// A pseudo-terminal standing in for a USB serial adapter that the program
// reaches through a fixed name, the way /dev/serial/by-id/... links name one.
// pull() closes the master, which hangs the device up under whoever has it
// open (reads and ioctls fail with EIO) and removes its node, and removes the
// name as udev does; plug() makes a new pty and points the same name at it.

#include <string>

namespace testsupport {

// A fresh directory under /tmp, removed with what is in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class PtyPlug {
public:
    explicit PtyPlug(std::string linkPath);
    ~PtyPlug();
    PtyPlug(const PtyPlug&) = delete;
    PtyPlug& operator=(const PtyPlug&) = delete;

    void pull();
    void plug();
    bool plugged() const { return master_ >= 0; }
    const std::string& linkPath() const { return linkPath_; }
    // The pty's own node, /dev/pts/N, of the device plugged now.
    const std::string& devicePath() const { return devicePath_; }

private:
    std::string linkPath_;
    std::string devicePath_;
    int master_ = -1;
};

}  // namespace testsupport
