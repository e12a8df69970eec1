#include "lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "errors.h"
#include "printable.h"
#include "words.h"

// How other programs read a lock file they find, and what this one does:
// - minicom reads up to 127 bytes, takes four as a binary PID, else sscanf
//   "%d"; only a PID whose process is gone (kill gives ESRCH) is stale and
//   removed. An empty file or one without a number counts as locked.
// - picocom (its uucp lock code) reads a number with strtol: a process that
//   is gone makes the file stale, anything else counts as locked.
// - Qt's QLockFile writes "PID\nappname\nhostname\n"; a file it cannot read
//   (empty: another program between create and write) counts as held until
//   it is older than its stale time (30 s by default), then as stale.
// Here: the PID read strictly (lockFilePid), its process gone means stale,
// as all three do; an empty or unreadable file is held while younger than
// kBeingWritten (Qt's reasoning, with a shorter time, as no lock writer
// takes seconds between create and write) and stale afterwards; text that
// names no PID is held, as minicom and picocom hold it, and the refusal says
// to remove it. What is no regular file is never read: a FIFO would block a
// read, a symlink would be followed to a file of someone else's choosing.

namespace port {
namespace {

constexpr time_t kBeingWritten = 5;         // seconds an empty lock file counts as held
constexpr std::size_t kLongestLock = 1024;  // a QLockFile's three lines fit many times
constexpr long kPidMaxLimit = 4194304;      // the kernel's PID_MAX_LIMIT on 64-bit

std::string lockDirectory() {
    if (const char* chosen = std::getenv("PORT_LOCK_DIR"); chosen && *chosen) return chosen;
    struct stat info {};
    return ::stat("/run/lock", &info) == 0 ? "/run/lock" : "/var/lock";
}

// What a lock file in the directory is, read without following, blocking or
// trusting it.
struct LockLook {
    enum Kind {
        Absent,      // no such file
        Names,       // names pid
        Unreadable,  // empty, or not ours to read: judged by its age
        Garbage,     // text that names no process, or too long to be a lock
        NotAFile,    // a symlink, FIFO, socket or device node: nobody's lock file
        Directory,   // a directory where the lock file goes
    };
    Kind kind = Absent;
    pid_t pid = 0;
    time_t age = 0;  // seconds since its last change
};

time_t ageOf(const struct stat& info) {
    const time_t now = std::time(nullptr);
    return now > info.st_mtime ? now - info.st_mtime : 0;
}

LockLook lookUnopened(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {LockLook::Absent};
    if (S_ISDIR(info.st_mode)) return {LockLook::Directory};
    if (!S_ISREG(info.st_mode)) return {LockLook::NotAFile};
    return {LockLook::Unreadable, 0, ageOf(info)};
}

LockLook look(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? LockLook{LockLook::Absent} : lookUnopened(path);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return S_ISDIR(info.st_mode) ? LockLook{LockLook::Directory} : LockLook{LockLook::NotAFile};
    }
    if (info.st_size > static_cast<off_t>(kLongestLock)) {
        ::close(fd);
        return {LockLook::Garbage};
    }
    char text[kLongestLock];
    const ssize_t size = ::read(fd, text, sizeof text);
    ::close(fd);
    if (size <= 0) return {LockLook::Unreadable, 0, ageOf(info)};
    const auto pid = lockFilePid({text, static_cast<std::size_t>(size)});
    return pid ? LockLook{LockLook::Names, *pid} : LockLook{LockLook::Garbage};
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The process's name as it says it, printable: another user may have named
// it to write escape sequences into our terminal.
std::string commandOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "re");
    if (!file) return {};
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    if (!read) return {};
    name[std::strcspn(name, "\n")] = '\0';
    return printable(name, 32);
}

// A stale file removed; where it is not ours to remove, why the port stays
// refused and what to remove.
std::optional<std::string> removeStale(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    const std::string error = errorWords(errno);
    return sentence(
        words("the stale lock file %s cannot be removed (%s); remove it as its owner or root"),
        printable(path).c_str(), error.c_str());
}

}  // namespace

std::optional<pid_t> lockFilePid(std::string_view contents) {
    if (contents.size() == 4 && (contents[0] < '0' || contents[0] > '9') && contents[0] != ' ') {
        std::int32_t binary = 0;
        std::memcpy(&binary, contents.data(), 4);
        if (binary > 0 && binary <= kPidMaxLimit) return static_cast<pid_t>(binary);
        return std::nullopt;
    }
    std::size_t at = 0;
    while (at < contents.size() && contents[at] == ' ') ++at;
    long pid = 0;
    const std::size_t digitsFrom = at;
    for (; at < contents.size() && contents[at] >= '0' && contents[at] <= '9'; ++at) {
        pid = pid * 10 + (contents[at] - '0');
        if (pid > kPidMaxLimit) return std::nullopt;  // before it can overflow
    }
    const bool lineEnds = at == contents.size() || contents[at] == '\n';
    if (at == digitsFrom || !lineEnds || pid == 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::string LockFile::uucpName(const std::string& node) {
    return "LCK.." + node.substr(node.rfind('/') + 1);
}

std::string LockFile::qtName(const std::string& path) {
    std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

std::optional<std::string> LockFile::holder(const std::string& name) {
    const std::string path = lockDirectory() + "/" + name;
    const LockLook found = look(path);
    const std::string shown = printable(path);
    switch (found.kind) {
        case LockLook::Absent:
            return std::nullopt;
        case LockLook::Names: {
            if (found.pid == ::getpid()) return std::nullopt;  // ours, from an open being replaced
            if (!alive(found.pid)) return removeStale(path);
            const std::string command = commandOf(found.pid);
            return sentence(words("in use by %s (pid %d)"),
                            command.empty() ? words("another program") : command.c_str(),
                            static_cast<int>(found.pid));
        }
        case LockLook::Unreadable:
            if (found.age < kBeingWritten)
                return sentence(words("in use: another program is writing its lock file %s"),
                                shown.c_str());
            return removeStale(path);
        case LockLook::Garbage:
            return sentence(words("the lock file %s names no process; remove it if no program uses "
                                  "the port"),
                            shown.c_str());
        case LockLook::NotAFile:
            return removeStale(path);  // removed, never followed
        case LockLook::Directory:
            return sentence(words("a directory stands where the lock file %s goes; remove it"),
                            shown.c_str());
    }
    return std::nullopt;
}

bool LockFile::namesLiveHolder(const std::string& name) {
    const LockLook found = look(lockDirectory() + "/" + name);
    return found.kind == LockLook::Names && found.pid != ::getpid() && alive(found.pid);
}

bool LockFile::take(const std::string& name, std::string& whyNot) {
    const std::string path = lockDirectory() + "/" + name;
    // Each round removes a stale file or ends: another program that keeps
    // making stale ones is refused after a few.
    for (int round = 0; round < 3; ++round) {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == EEXIST) {
            if (const auto reason = holder(name)) {
                whyNot = *reason;
                return false;
            }
            // Ours from an earlier open of this process, or stale and gone now.
            const LockLook left = look(path);
            if (left.kind == LockLook::Names && left.pid == ::getpid() &&
                ::unlink(path.c_str()) != 0)
                break;
            continue;
        }
        // No lock directory at all: nobody can announce a port here.
        if (fd < 0 && (errno == ENOENT || errno == EROFS)) return true;
        if (fd < 0) {
            whyNot = sentence(words("cannot write the lock file %s: %s"), printable(path).c_str(),
                              errorWords(errno).c_str());
            return false;
        }
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
        const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
        struct stat info {};
        const bool known = ::fstat(fd, &info) == 0;
        ::close(fd);
        if (!written || !known) {
            ::unlink(path.c_str());
            whyNot = sentence(words("cannot write the lock file %s"), printable(path).c_str());
            return false;
        }
        inode_ = info.st_ino;
        path_ = path;
        return true;
    }
    whyNot =
        sentence(words("the lock file %s keeps coming back; remove it"), printable(path).c_str());
    return false;
}

void LockFile::remove() {
    if (path_.empty()) return;
    struct stat info {};
    const LockLook found = look(path_);
    if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == inode_ &&
        found.kind == LockLook::Names && found.pid == ::getpid())
        ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace port
