#include "safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "printable.h"
#include "system_error.h"

namespace linetester {
namespace {

template <typename... Texts>
std::string words(const char* english, const Texts&... texts) {
    QString text = QCoreApplication::translate("SafeFile", english);
    if constexpr (sizeof...(texts) > 0) text = text.arg(QString::fromStdString(texts)...);
    return text.toStdString();
}

// strerror's words as the rest of the program writes them: "permission denied".
std::string reason(int error) {
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// A descriptor closed with its scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A folder's descriptor, opened without following a link; at opens it in
// that folder's descriptor (AT_FDCWD: as the path says). Made where it is
// missing when make is set. -1 with *whyNot said.
int openFolder(int at, const std::string& name, const std::string& shown, bool make,
               std::string* whyNot) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && make && ::mkdirat(at, name.c_str(), 0700) == 0)
        fd = ::openat(at, name.c_str(), kFlags);
    if (fd >= 0) return fd;
    const int error = errno;
    struct stat there {};
    const bool link =
        ::fstatat(at, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode);
    const std::string why = link ? notARegularFile(there.st_mode) : reason(error);
    *whyNot =
        words(QT_TRANSLATE_NOOP("SafeFile", "the folder %1: %2"), port::printable(shown), why);
    return -1;
}

std::string othersMayChange(const std::string& folder) {
    return words(
        QT_TRANSLATE_NOOP("SafeFile", "another user could change what the folder %1 holds"),
        port::printable(folder));
}

// Writes bytes to a new name in folder and renames it over name.
std::string writeAndRename(int folder, const std::string& name, const std::string& bytes) {
    const std::string temporary = "." + name + "." + std::to_string(::getpid()) + ".new";
    ::unlinkat(folder, temporary.c_str(), 0);
    Descriptor file{::openat(folder, temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (file.fd < 0) return reason(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    const int error = done < bytes.size() ? (errno ? errno : ENOSPC) : ::fsync(file.fd) ? errno : 0;
    if (error == 0 && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0) return {};
    const int failed = error ? error : errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    return reason(failed);
}

// Why root must not write a file at path, given what stands there (there,
// or nothing): another user who can write the folder could have put a link,
// a hard link or a file of their choosing in its place. A sticky folder
// (/tmp) lets nobody but a file's owner replace it: root may create a new
// file there (O_EXCL) or write its own file that has no other name. Any other
// folder another user can write is refused rather than guessed at. Empty
// where nothing stands against it.
std::string rootMustNotWrite(const std::string& path, const struct stat* there) {
    if (::geteuid() != 0) return {};
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return {};  // the open says why
    if (!othersCanReplace(info, there)) return {};
    return words(QT_TRANSLATE_NOOP("SafeFile",
                                   "as root, no file in a folder another user can write (%1) at "
                                   "a name that is not root's alone; choose another name or "
                                   "folder"),
                 port::printable(folder));
}

// An errno as the rest of the program says it, in the user's language.
std::string systemReason(int error) { return systemErrorWords(error).toStdString(); }

}  // namespace

int openFileToWrite(const std::string& path, std::string* whyNot) {
    const auto refuse = [&](const std::string& why) {
        *whyNot = why;
        return -1;
    };
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat there {};
    const bool exists = ::lstat(path.c_str(), &there) == 0;
    if (exists && !S_ISREG(there.st_mode)) return refuse(notARegularFile(there.st_mode));
    if (const std::string why = rootMustNotWrite(path, exists ? &there : nullptr); !why.empty())
        return refuse(why);
    const int fd = ::open(path.c_str(), exists ? kFlags : kFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return refuse(errno == ELOOP ? notARegularFile(S_IFLNK) : systemReason(errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        (exists && opened.st_ino != there.st_ino)) {
        ::close(fd);
        return refuse(S_ISREG(opened.st_mode) ? systemReason(EAGAIN)
                                              : notARegularFile(opened.st_mode));
    }
    // Writes wait for the disk as blocking ones do: O_NONBLOCK was only for
    // the open.
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(systemReason(error));
    }
    return fd;
}

std::string notARegularFile(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISLNK(mode)) return words(QT_TRANSLATE_NOOP("SafeFile", "it is a symbolic link"));
    if (S_ISDIR(mode)) return reason(EISDIR);
    if (S_ISFIFO(mode)) return words(QT_TRANSLATE_NOOP("SafeFile", "it is a pipe (FIFO)"));
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return words(QT_TRANSLATE_NOOP("SafeFile", "it is a device"));
    return words(QT_TRANSLATE_NOOP("SafeFile", "it is no regular file"));
}

bool othersCanReplace(const struct stat& folder, const struct stat* there) {
    const uid_t me = ::geteuid();
    const bool othersWrite = (folder.st_mode & S_IWOTH) ||
                             ((folder.st_mode & S_IWGRP) && folder.st_gid != ::getegid()) ||
                             (folder.st_uid != me && folder.st_uid != 0);
    if (!othersWrite) return false;
    const bool sticky = folder.st_mode & S_ISVTX;
    // A folder has no other names to fear; a file's second name could be
    // another user's link to it.
    return !(sticky && (!there || (there->st_uid == me &&
                                   (S_ISDIR(there->st_mode) || there->st_nlink == 1))));
}

std::string replaceOwnFile(const std::string& base, const std::string& sub, const std::string& name,
                           const std::string& bytes) {
    std::string whyNot;
    std::string above = std::filesystem::path(base).parent_path().string();
    if (above.empty()) above = ".";
    std::filesystem::create_directories(above);
    Descriptor baseFolder{openFolder(AT_FDCWD, base, base, true, &whyNot)};
    if (baseFolder.fd < 0) return whyNot;
    const std::string subPath = base + "/" + sub;
    Descriptor subFolder{openFolder(baseFolder.fd, sub, subPath, true, &whyNot)};
    if (subFolder.fd < 0) return whyNot;
    struct stat aboveInfo {
    }, baseInfo{}, subInfo{}, there{};
    if (::stat(above.c_str(), &aboveInfo) != 0 || ::fstat(baseFolder.fd, &baseInfo) != 0 ||
        ::fstat(subFolder.fd, &subInfo) != 0)
        return reason(errno);
    if (othersCanReplace(aboveInfo, &baseInfo)) return othersMayChange(above);
    if (othersCanReplace(baseInfo, &subInfo)) return othersMayChange(base);
    const bool exists = ::fstatat(subFolder.fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (othersCanReplace(subInfo, exists ? &there : nullptr)) return othersMayChange(subPath);
    if (exists && !S_ISREG(there.st_mode)) return notARegularFile(there.st_mode);
    return writeAndRename(subFolder.fd, name, bytes);
}

}  // namespace linetester
