/*
 * Builds a function that moves the calling process into its own mount namespace, covers /dev with
 * a tmpfs holding a few of the host's nodes, and then becomes the program. It returns only on
 * failure: 125 from the /dev setup, 127 from execv.
 */
#include "private_dev.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace privateDev {

std::function<int()> exec(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& scratch, const std::string& ttyS0StandIn) {
    // Keeps the host's /dev reachable as a bind source once the tmpfs hides it.
    const std::string oldDev = scratch + "/host-dev";
    ::mkdir(oldDev.c_str(), 0700);
    // Captured by copy, because the function runs after these parameters are gone.
    return [=] {
        // Nothing below reaches the host's mounts: every mount is private.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/dev", oldDev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0)
            return 125;
        // A bind mount needs an existing target, so an empty file is created first.
        const auto bindFile = [](const std::string& from, const std::string& to) {
            const int fd = ::open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0) return false;
            ::close(fd);
            return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
        };
        for (const char* name : {"null", "zero", "full", "random", "urandom", "ptmx"})
            if (!bindFile(oldDev + "/" + name, std::string("/dev/") + name)) return 125;
        for (const char* name : {"pts", "shm"}) {
            const std::string to = std::string("/dev/") + name;
            if (::mkdir(to.c_str(), 0755) != 0 || ::mount((oldDev + "/" + name).c_str(), to.c_str(),
                                                          nullptr, MS_BIND | MS_REC, nullptr) != 0)
                return 125;
        }
        if (!ttyS0StandIn.empty() && !bindFile(ttyS0StandIn, "/dev/ttyS0")) return 125;
        ::umount2(oldDev.c_str(), MNT_DETACH);

        std::vector<std::string> strings{program};
        strings.insert(strings.end(), arguments.begin(), arguments.end());
        // These pointers lead into strings, which must not change from here on.
        std::vector<char*> argv;
        for (auto& text : strings) argv.push_back(text.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        return 127;
    };
}

}  // namespace privateDev
