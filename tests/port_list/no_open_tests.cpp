// The real PORTLIST on this machine's /sys and /dev opens no device: strace
// logs every open and openat of the listing program (libc's own included),
// and no call may name anything below /dev but a folder, nor end up on a
// character device. In case the listing ever does open a node, the machine's
// ttys are hidden behind /dev/null in a mount namespace of the program's own,
// so that such an open cannot reach a real port (ttyS0 is the console).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "port_list.h"
#include "read_file.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCannotHide = 77;

// Every tty node at the top of /dev: those a listing might be tempted to open.
std::vector<std::string> ttyNodes() {
    std::vector<std::string> nodes;
    DIR* dev = ::opendir("/dev");
    if (dev == nullptr) return nodes;
    while (const dirent* entry = ::readdir(dev)) {
        const std::string path = std::string("/dev/") + entry->d_name;
        struct stat node {};
        if (std::strncmp(entry->d_name, "tty", 3) == 0 && ::lstat(path.c_str(), &node) == 0 &&
            S_ISCHR(node.st_mode)) {
            nodes.push_back(path);
        }
    }
    ::closedir(dev);
    return nodes;
}

// In a forked child: a mount namespace of its own (as root, or else as the
// root of a new user namespace) with /dev/null over every tty.
bool hideTtys() {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    for (const std::string& node : ttyNodes()) {
        if (::mount("/dev/null", node.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    }
    return true;
}

int hideTtysAndTrace(const std::string& log) {
    if (!hideTtys()) return kCannotHide;
    // LeakSanitizer cannot work under ptrace; the listing's leaks are looked
    // for by the tests that run it in process.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizerOptions ? sanitizerOptions : "") +
                                (sanitizerOptions && *sanitizerOptions ? ":" : "") +
                                "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    const char* const arguments[] = {"strace",
                                     "-f",
                                     "-qq",
                                     "--decode-fds=path,dev",
                                     "-e",
                                     "trace=open,openat,openat2,creat,open_by_handle_at",
                                     "-o",
                                     log.c_str(),
                                     PORT_LIST_PROBE,
                                     nullptr};
    ::execvp("strace", const_cast<char* const*>(arguments));
    std::fprintf(stderr, "cannot start strace: %s\n", std::strerror(errno));
    return 127;
}

struct OpenCall {
    std::string line;
    std::string path;  // the quoted path argument
    bool directoryOnly = false;
    bool characterDevice = false;
};

// Lines like
//   4242  openat(AT_FDCWD</w>, "/sys/class/tty", O_RDONLY|O_DIRECTORY...) = 3</sys/class/tty>
//   4242  openat(AT_FDCWD</w>, "/dev/null", O_RDONLY) = 3</dev/null<char 1:3>>
std::vector<OpenCall> openCalls(const std::string& log) {
    std::vector<OpenCall> calls;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto quote = line.find('"');
        if (quote == std::string::npos) continue;
        const auto endQuote = line.find('"', quote + 1);
        OpenCall call;
        call.line = line;
        call.path = line.substr(quote + 1, endQuote - quote - 1);
        call.directoryOnly = line.find("O_DIRECTORY", endQuote) != std::string::npos;
        call.characterDevice = line.find("<char ", endQuote) != std::string::npos;
        calls.push_back(call);
    }
    return calls;
}

std::string show(const port::PortInfo& p) {
    return p.device + " | " + p.byId + " | " + p.description + " | " + p.maker + " | " + p.model +
           " | " + p.serial + " | " + p.usbId;
}

// The lines a forked child wrote and how it ended; nothing if it did not end.
struct Finished {
    std::vector<std::string> lines;
    int status = -1;
    std::string standardError;
};

std::optional<Finished> runInChild(const std::function<int()>& run) {
    testsupport::ChildOptions options;
    options.program = "child";
    options.run = run;
    testsupport::ChildProcess child(options);
    Finished finished;
    while (const auto line = child.readLine(20s)) finished.lines.push_back(*line);
    const auto status = child.waitForExit(20s);
    if (!status) return std::nullopt;
    finished.status = *status;
    finished.standardError = child.standardError();
    return finished;
}

// The C++ listing, behind the same hidden ttys.
int listInChild() {
    if (!hideTtys()) return kCannotHide;
    for (const auto& p : port::listPorts()) std::printf("%s\n", show(p).c_str());
    std::fflush(stdout);
    return 0;
}

TEST(PortListOnThisMachine, OpensNoDevice) {
    char folder[] = "/tmp/port_list_strace_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string log = std::string(folder) + "/opens.log";
    // A pty present while the listing runs, as on any desktop.
    const int ptyMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(ptyMaster, 0);
    ASSERT_EQ(::grantpt(ptyMaster), 0);
    ASSERT_EQ(::unlockpt(ptyMaster), 0);
    const auto traced = runInChild([&log] { return hideTtysAndTrace(log); });
    ::close(ptyMaster);
    const std::string trace = testsupport::readWholeFile(log);
    std::filesystem::remove_all(folder);

    ASSERT_TRUE(traced.has_value()) << "the listing did not end";
    if (testsupport::exitedWithCode(traced->status, kCannotHide)) {
        GTEST_SKIP() << "no mount namespace to hide this machine's ttys in";
    }
    ASSERT_TRUE(testsupport::exitedWithCode(traced->status, 0))
        << testsupport::describeWaitStatus(traced->status) << "\n"
        << traced->standardError;

    const auto calls = openCalls(trace);
    std::printf("listed %zu ports, %zu open calls logged\n", traced->lines.size(), calls.size());
    for (const std::string& line : traced->lines) std::printf("  %s\n", line.c_str());

    // The log is of the listing: it read the ttys' class folder.
    bool readClassFolder = false;
    for (const OpenCall& call : calls) {
        readClassFolder = readClassFolder || call.path == "/sys/class/tty";
        EXPECT_FALSE(call.characterDevice) << "opened a character device: " << call.line;
        EXPECT_FALSE(call.path.starts_with("/dev/") && !call.directoryOnly)
            << "opened a node below /dev: " << call.line;
    }
    EXPECT_TRUE(readClassFolder) << "no open of /sys/class/tty in the log:\n" << trace;

    // The C call through the library gives what the C++ listing gives here.
    const auto direct = runInChild(listInChild);
    ASSERT_TRUE(direct.has_value());
    ASSERT_TRUE(testsupport::exitedWithCode(direct->status, 0))
        << testsupport::describeWaitStatus(direct->status);
    EXPECT_EQ(traced->lines, direct->lines);
}

}  // namespace
