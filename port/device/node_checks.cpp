#include "node_checks.h"

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "errors.h"
#include "sysfs.h"
#include "words.h"

namespace port {
namespace {

const char* ptyMasterWords() {
    return words("not a serial port but the master side of a pseudo-terminal");
}

// Advice only where it helps: the group must really be allowed to read and
// write the device, and must not be root's.
std::string permissionWords(const struct stat& node) {
    const bool groupMayUse = (node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupMayUse || node.st_gid == 0) return words("permission denied");
    const group* owner = ::getgrgid(node.st_gid);
    const std::string name = owner ? owner->gr_name : std::to_string(node.st_gid);
    return sentence(words("permission denied; the user must be in the group '%s' that owns the "
                          "device (then log in again)"),
                    name);
}

// Unix 98 pty slaves: majors 136 to 143, numbered anew in every devpts
// instance.
bool isPtySlave(dev_t device) {
    const unsigned major = ::major(device);
    return major >= 136 && major <= 143;
}

// Character devices that are ttys but no serial port: opening them for a line
// tester would put the user's own terminal into raw mode, or make a new pty.
const char* notASerialPort(dev_t device) {
    const unsigned major = ::major(device), minor = ::minor(device);
    if (major == 5 && minor == 0)
        return words("not a serial port but the terminal of this session");
    if (major == 5 && minor == 1) return words("not a serial port but the system console");
    if (major == 5 && minor == 2)
        return words(
            "not a serial port but the pseudo-terminal multiplexer (it makes pty masters)");
    if (major == 2 || (major >= 128 && major <= 135)) return ptyMasterWords();
    if (major == 4 && minor < 64) return words("not a serial port but a virtual console");
    return nullptr;
}

// Whether sysfs shows the character device to be a tty, decided before any
// open: opening a node can act (a watchdog starts its timer, a tape rewinds),
// so /dev/null, /dev/watchdog and the like are refused by their number alone.
// /sys/dev/char/MAJOR:MINOR links to the device's folder, whose "subsystem"
// link names its class. Unix 98 pty slaves (majors 136 to 143) have no sysfs
// entry: devpts makes them without one, and they are ttys by that number.
bool sysfsShowsTty(dev_t device) {
    if (isPtySlave(device)) return true;
    std::error_code error;
    const auto subsystem =
        std::filesystem::read_symlink(sysfs::ttyFolderOf(device) / "subsystem", error);
    return !error && subsystem.filename() == "tty";
}

}  // namespace

bool sameTty(const struct stat& one, const struct stat& other) {
    return S_ISCHR(one.st_mode) && S_ISCHR(other.st_mode) && one.st_rdev == other.st_rdev &&
           (!isPtySlave(one.st_rdev) || one.st_dev == other.st_dev);
}

std::string openErrorWords(int error, const struct stat& node) {
    return error == EACCES || error == EPERM ? permissionWords(node) : errorWords(error);
}

bool checkNode(const std::string& path, struct stat& node, OpenFailure& failure) {
    if (::stat(path.c_str(), &node) != 0) {
        const int error = errno;
        return failure.refuse(error == ENOENT ? OpenFailure::Absent : OpenFailure::Refused,
                              errorWords(error));
    }
    failure.device = node.st_rdev;
    if (!S_ISCHR(node.st_mode))
        return failure.refuse(OpenFailure::Refused,
                              words("not a serial port (not a character device)"));
    if (const char* why = notASerialPort(node.st_rdev))
        return failure.refuse(OpenFailure::Refused, why);
    if (!sysfsShowsTty(node.st_rdev))
        return failure.refuse(OpenFailure::Refused, words("not a serial port"));
    if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return failure.refuse(OpenFailure::Refused, permissionWords(node));
    return true;
}

bool checkOpenedNode(int fd, const struct stat& node, OpenFailure& failure) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_rdev != node.st_rdev)
        return failure.refuse(OpenFailure::Absent, errorWords(ENODEV));
    if (!::isatty(fd)) return failure.refuse(OpenFailure::Refused, words("not a serial port"));
    unsigned int ptyNumber = 0;
    if (::ioctl(fd, TIOCGPTN, &ptyNumber) == 0)
        return failure.refuse(OpenFailure::Refused, ptyMasterWords());
    return true;
}

}  // namespace port
