#include "lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "words.h"

namespace port {
namespace {

std::string lockDirectory() {
    if (const char* chosen = std::getenv("PORT_LOCK_DIR"); chosen && *chosen) return chosen;
    struct stat info {};
    return ::stat("/run/lock", &info) == 0 ? "/run/lock" : "/var/lock";
}

// The PID in a lock file: ten characters of text (HDB, minicom), Qt's PID on
// the first line, or the four binary bytes of old UUCP; 0 when none.
pid_t pidIn(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[64] = {};
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size == 4 && (text[0] < '0' || text[0] > '9') && text[0] != ' ') {
        int binary = 0;
        std::memcpy(&binary, text, 4);
        return binary;
    }
    return size > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
}

bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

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
    return name;
}

}  // namespace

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
    const pid_t pid = pidIn(path);
    if (pid == 0 && ::access(path.c_str(), F_OK) != 0) return std::nullopt;
    if (pid == ::getpid()) return std::nullopt;  // our own, from an open being replaced
    if (!alive(pid)) {
        ::unlink(path.c_str());  // fails harmlessly where the file is not ours to remove
        return std::nullopt;
    }
    const std::string command = commandOf(pid);
    return sentence(words("%s (pid %ld)"),
                    command.empty() ? std::string(words("another program")) : command,
                    static_cast<long>(pid));
}

bool LockFile::take(const std::string& name) {
    const std::string path = lockDirectory() + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (errno != EEXIST) return true;
        // Ours from an earlier open of this process, or stale: take it over.
        const pid_t pid = pidIn(path);
        if (pid != ::getpid() && alive(pid)) return false;
        if (::unlink(path.c_str()) != 0) return true;  // not ours to replace
        return take(name);
    }
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        return true;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) inode_ = info.st_ino;
    path_ = path;
    return true;
}

void LockFile::remove() {
    if (path_.empty()) return;
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && info.st_ino == inode_ && pidIn(path_) == ::getpid())
        ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace port
