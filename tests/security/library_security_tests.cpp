// What another user, or a clumsy one, can put in the library's way: the
// shared lock folder, device nodes that are no ports, a tty left in
// exclusive mode. Each case is one that the library once got wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "fake_modem.h"
#include "lock_file.h"
#include "node_checks.h"
#include "port_claim.h"
#include "pty_plug.h"
#include "scratch_lock_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using port::LockFile;

namespace {

testsupport::ScratchLockDir* const lockDir = testsupport::registerScratchLockDir();

std::string lockPath(const std::string& name) { return lockDir->path() + "/" + name; }

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool printableOnly(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return text.find("\u202e") == std::string::npos;
}

// A process of the test's that names itself as a hostile user would.
struct NamedProcess {
    pid_t pid = -1;
    explicit NamedProcess(const char* name) {
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_NAME, name);
            ::pause();
            ::_exit(0);
        }
        std::this_thread::sleep_for(50ms);  // named by then
    }
    ~NamedProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// The PID a lock file's contents name, read strictly.
TEST(LockFileText, OnlyAPidInRangeInAKnownFormIsRead) {
    const struct {
        std::string contents;
        std::optional<pid_t> pid;
    } cases[] = {
        {"      4242\n", 4242},                      // HDB, as minicom writes it
        {"4242\nqtapp\nhost\n", 4242},               // Qt's QLockFile
        {std::string("\x92\x10\x00\x00", 4), 4242},  // old UUCP, binary
        {"4294967297\n", std::nullopt},              // wrapped to 1 once
        {"-1\n", std::nullopt},
        {"0\n", std::nullopt},
        {"", std::nullopt},
        {"4242 garbage\n", std::nullopt},
        {"99999999999999999999\n", std::nullopt},
        {"4194305\n", std::nullopt},                         // past PID_MAX_LIMIT
        {std::string("\xff\xff\xff\xff", 4), std::nullopt},  // -1 in binary
    };
    for (const auto& each : cases)
        EXPECT_EQ(port::lockFilePid(each.contents), each.pid)
            << testing::PrintToString(each.contents);
}

// What lies in the lock folder and what the library makes of it.
TEST(LockFolder, WhatLiesThereIsNeitherTrustedNorFollowedNorWaitedOn) {
    const std::string name = "LCK..security";
    const std::string path = lockPath(name);
    NamedProcess hostile("\x1b]2;PWNED\x07\x1b[2J");

    struct Case {
        const char* what;
        std::function<void()> plant;
        std::optional<std::string> refusal;  // nothing: not in the way (removed)
        bool stays;
    };
    const std::string shown = path;
    const Case cases[] = {
        {"a running process that names itself in escapes",
         [&] { writeFile(path, std::to_string(hostile.pid) + "\n"); },
         "in use by ?]2;PWNED??[2J (pid " + std::to_string(hostile.pid) + ")", true},
        {"a FIFO, which a blocking open would wait on", [&] { ::mkfifo(path.c_str(), 0644); },
         std::nullopt, false},
        {"an empty file being written", [&] { writeFile(path, ""); },
         "in use: another program is writing its lock file " + shown, true},
        {"an empty file left long ago",
         [&] {
             writeFile(path, "");
             const timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
             ::utimensat(AT_FDCWD, path.c_str(), old, 0);
         },
         std::nullopt, false},
        {"a PID that wraps", [&] { writeFile(path, "4294967297\n"); },
         "the lock file " + shown + " names no process; remove it if no program uses the port",
         true},
        {"a negative PID", [&] { writeFile(path, "-5\n"); },
         "the lock file " + shown + " names no process; remove it if no program uses the port",
         true},
        {"a directory", [&] { fs::create_directory(path); },
         "a directory stands where the lock file " + shown + " goes; remove it", true},
        {"a symlink to a file elsewhere", [&] { fs::create_symlink("/etc/hostname", path); },
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        auto asked = std::async(std::launch::async, [&] { return LockFile::holder(name); });
        if (asked.wait_for(2s) != std::future_status::ready) {
            ADD_FAILURE() << "looking at the lock file hangs";
            int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets a FIFO's reader go
            asked.wait();
            ::close(writer);
        }
        const auto refusal = asked.get();
        EXPECT_EQ(refusal, c.refusal);
        if (refusal) {
            EXPECT_TRUE(printableOnly(*refusal)) << *refusal;
        }
        std::string whyNot;
        LockFile ours;
        EXPECT_EQ(ours.take(name, whyNot), !c.refusal) << "a lock not ours was taken over";
        if (c.refusal) {
            EXPECT_EQ(whyNot, *c.refusal);
        }
        ours.remove();
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.stays);
        fs::remove_all(path);
    }
    EXPECT_EQ(std::ifstream("/etc/hostname").good(), true);
}

// A stale lock file of another user in a sticky folder cannot be removed by
// this one: the port stays refused with the file named, never opened
// without a lock of ours. The other user is uid 1 (daemon) as owner of the
// file, the library runs as nobody: two users other than root, made by
// chown and setuid in a forked child rather than by useradd, which would
// change the machine's user list for the run.
TEST(LockFolder, AStaleLockOfAnotherUserIsNamedNotIgnored) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
    const std::string folder = lockDir->path() + "/sticky";
    ::chmod(lockDir->path().c_str(), 0755);  // nobody may reach the sticky folder
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 01777);
    const std::string path = folder + "/LCK..stale";
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    writeFile(path, std::to_string(gone) + "\n");
    ::chown(path.c_str(), 1, 1);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("PORT_LOCK_DIR", folder.c_str(), 1);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        std::string whyNot;
        LockFile lock;
        const bool taken = lock.take("LCK..stale", whyNot);
        const std::string answer = (taken ? "taken " : "refused ") + whyNot;
        [[maybe_unused]] auto written = ::write(pipeEnds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    char answer[512] = {};
    [[maybe_unused]] auto got = ::read(pipeEnds[0], answer, sizeof answer - 1);
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(std::string(answer), "refused the stale lock file " + path +
                                       " cannot be removed (operation not permitted); remove it "
                                       "as its owner or root");
    EXPECT_TRUE(fs::exists(path));
    fs::remove_all(folder);
}

// Nodes that are no tty are refused from their number, before any open: an
// open alone can act (a watchdog starts its timer). The check is made before
// the claim opens anything; that it opens nothing itself shows in the
// process's descriptors, and the program-level table shows through the
// fakemodem layer's log that no open of such a node is made.
TEST(DeviceNodes, ANodeSysfsDoesNotShowAsATtyIsNeverOpened) {
    for (const char* node : {"/dev/null", "/dev/zero", "/dev/full", "/dev/urandom"}) {
        SCOPED_TRACE(node);
        struct stat info {};
        ASSERT_EQ(::stat(node, &info), 0);
        const auto before = std::distance(fs::directory_iterator("/proc/self/fd"), {});
        port::OpenFailure failure;
        struct stat checked {};
        EXPECT_FALSE(port::checkNode(node, checked, failure));
        EXPECT_EQ(failure.reason, "not a serial port");
        EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), {}), before);
    }
}

// A tty left in exclusive mode by a program that has ended while something
// else kept it alive (here the pty's master side), as a SIGKILL leaves it.
void leaveExclusiveModeOn(const std::string& tty) {
    const int killed = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(killed, 0);
    ASSERT_EQ(::ioctl(killed, TIOCEXCL), 0);
    ::close(killed);
}

// What a claim of tty says on standard error; it is released at once.
std::string claimSays(const std::string& tty) {
    struct stat node {};
    EXPECT_EQ(::stat(tty.c_str(), &node), 0);
    testing::internal::CaptureStderr();
    {
        port::PortClaim claim;
        port::OpenFailure failure;
        EXPECT_TRUE(claim.take(tty, node, failure)) << failure.reason;
    }
    return testing::internal::GetCapturedStderr();
}

std::string clearedLine(const std::string& tty) {
    return tty +
           ": exclusive mode was left on by a program that has ended (no lock file, no "
           "flock, no other process has it open); cleared\n";
}

// Such a tty is no port in use: root clears the mode and says so, and the
// claim's own mode goes at its release.
TEST(ExclusiveMode, LeftByAnEndedProgramIsClearedAndSaid) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can open a tty in exclusive mode";
    testsupport::TempDir directory;
    testsupport::PtyPlug pty(directory.file("link"));
    leaveExclusiveModeOn(pty.devicePath());
    EXPECT_EQ(claimSays(pty.devicePath()), clearedLine(pty.devicePath()));
    const int after = ::open(pty.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(after, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the claim's own exclusive mode outlived it";
    ::close(after);
}

// A process in a devpts instance of its own (a container, a private
// /dev/pts) that holds the pty slave of the same number. Its pid; -1 when
// the instance cannot be made.
pid_t holdSameNumberedPtyElsewhere(unsigned number, const std::string& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(ready[1]);
        char answer = 0;
        const bool held = pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
        if (pid > 0 && !held) ::waitpid(pid, nullptr, 0);
        return held ? pid : -1;
    }
    // Nothing of the test's own: the tty under test must not be held here.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready[1]) ::close(fd);
    const std::string ptmx = folder + "/ptmx";
    bool held = ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("devpts", folder.c_str(), "devpts", 0, "newinstance,ptmxmode=0666") == 0;
    for (unsigned made = 0; held && made <= number; ++made) {
        const int master = ::open(ptmx.c_str(), O_RDWR | O_NOCTTY);
        int unlock = 0;
        held = master >= 0 && ::ioctl(master, TIOCSPTLCK, &unlock) == 0;
    }
    held = held && ::open((folder + "/" + std::to_string(number)).c_str(), O_RDWR | O_NOCTTY) >= 0;
    (void)!::write(ready[1], held ? "y" : "n", 1);
    if (held) ::pause();
    ::_exit(0);
}

// A pty's number is unique only within its devpts instance: a process that
// holds the pty of the same number in another instance does not hold ours,
// and must not be named as its holder.
TEST(ExclusiveMode, APtyOfTheSameNumberInAnotherDevptsIsNotItsHolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can open a tty in exclusive mode";
    testsupport::TempDir directory;
    testsupport::PtyPlug pty(directory.file("link"));
    const std::string name = pty.devicePath();
    const unsigned number = std::stoul(name.substr(name.rfind('/') + 1));
    fs::create_directory(directory.file("pts"));
    const pid_t holder = holdSameNumberedPtyElsewhere(number, directory.file("pts"));
    if (holder < 0) GTEST_SKIP() << "no devpts instance of its own could be mounted here";
    leaveExclusiveModeOn(pty.devicePath());
    EXPECT_EQ(claimSays(pty.devicePath()), clearedLine(pty.devicePath()));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

// A status read that was quick a thousand times blocks in the driver (a lost
// USB transfer): no call of the caller's may wait on it. The port driver
// ticks on a pty whose reads answer at once; the layer then holds one
// TIOCMGET for 3 s. Each tick's slowest call must stay under a millisecond,
// and no tick may wait.
TEST(CallerThread, AStatusReadThatBlocksNeverReachesTheCaller) {
    testsupport::TempDir directory;
    testsupport::PtyPlug pty(directory.file("link"));
    testsupport::FakeModem modem(directory.path());
    auto environment = modem.environment(pty.linkPath(), true);
    const std::string hang = directory.file("hang");
    fs::create_directory(directory.file("locks"));
    environment.emplace_back("PORT_COM1", pty.linkPath());
    environment.emplace_back("PORT_LOCK_DIR", directory.file("locks"));
    environment.emplace_back("FAKEMODEM_HANG_FILE", hang);
    testsupport::ChildProcess driver(testsupport::ChildOptions{PORT_DRIVER, {}, environment, {}});
    const auto call = [&](const std::string& command) {
        driver.writeLine(command);
        return driver.readLine(10s).value_or("<no answer>");
    };
    ASSERT_EQ(call("OPENCOM COM1:9600,N,8,1"), "1");
    for (int i = 0; i < 200; ++i) call("TICK");  // reads that answer at once, first
    writeFile(hang, "3000 0");
    long slowestCallUs = 0;
    double slowestTickMs = 0;
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until) {
        const auto started = std::chrono::steady_clock::now();
        const std::string answer = call("TICK");
        slowestTickMs = std::max(slowestTickMs, std::chrono::duration<double, std::milli>(
                                                    std::chrono::steady_clock::now() - started)
                                                    .count());
        slowestCallUs = std::max(slowestCallUs, std::stol(answer.substr(answer.rfind(' ') + 1)));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(fs::exists(hang)) << "the layer never held a status read";
    EXPECT_LT(slowestTickMs, 100.0) << "a tick waited on the held read";
    EXPECT_LT(slowestCallUs, 1000) << "a call took " << slowestCallUs << " us";
    call("DTR 0");
    driver.closeInput();
    driver.waitForExit(5s);
}

}  // namespace
