/*
 * Starts a child process for a test and talks to it through two pipes and a temporary error file.
 * The constructor prepares descriptors, arguments and environment and hands them to
 * spawnTiedToTest, which forks and runs either a program or a function. The test's side keeps the
 * write end of the child's input and the read end of its output; readLine gathers that output in
 * pending_ and cuts lines from it. waitForExit records the wait status in status_, which also
 * tells the destructor whether a child is left to kill and reap.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "read_file.h"

extern char** environ;

namespace testsupport {
namespace {

// Inherited entries that the options set or unset are left out first, then the set ones are
// appended, so no name appears with both its old and new value. With PATH=/bin inherited and PATH
// set to /opt, only PATH=/opt remains. A name both set and unset ends up set.
std::vector<std::string> childEnvironment(const ChildOptions& options) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool dropped = false;
        for (const auto& unset : options.unset) dropped = dropped || name == unset;
        for (const auto& [setName, value] : options.environment)
            dropped = dropped || name == setName;
        if (!dropped) result.push_back(text);
    }
    for (const auto& [name, value] : options.environment) result.push_back(name + "=" + value);
    return result;
}

// The pointers lead into the strings' own buffers, so the strings must outlive them unchanged. The
// closing null marks the end of the list for execvpe.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options) {
    int inputPipe[2];
    int outputPipe[2];
    // Close-on-exec matters here: a child that inherited the write end of its own input would
    // never see end of file after closeInput.
    if (pipe2(inputPipe, O_CLOEXEC) != 0 || pipe2(outputPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // mkostemp writes the real name over the X's, so this must be a writable array.
    char errorTemplate[] = "/tmp/linetester-stderr-XXXXXX";
    const int errorFd = mkostemp(errorTemplate, O_CLOEXEC);
    if (errorFd < 0) throw std::runtime_error("mkostemp failed");
    errorFile_ = errorTemplate;

    std::vector<std::string> arguments{options.program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    try {
        pid_ = spawnTiedToTest(options.program, arguments, childEnvironment(options),
                               {{inputPipe[0], STDIN_FILENO},
                                {outputPipe[1], STDOUT_FILENO},
                                {errorFd, STDERR_FILENO}},
                               options.run);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the descriptors are closed
        // here.
        for (int fd : {inputPipe[0], inputPipe[1], outputPipe[0], outputPipe[1], errorFd})
            ::close(fd);
        throw;
    }
    ::close(inputPipe[0]);
    ::close(outputPipe[1]);
    ::close(errorFd);
    // The child's ends are closed here by now; an open write end of its output would keep readLine
    // from ever seeing end of file.
    input_ = inputPipe[1];
    output_ = outputPipe[0];
}

ChildProcess::~ChildProcess() {
    // A set status_ means the child is already reaped, and its pid may belong to another process.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (!errorFile_.empty()) ::unlink(errorFile_.c_str());
}

bool ChildProcess::writeLine(const std::string& line) {
    const std::string text = line + '\n';
    // A partial write counts as failure, and so does a call after closeInput.
    return input_ >= 0 && ::write(input_, text.data(), text.size()) == ssize_t(text.size());
}

// One deadline covers all rounds, so output that trickles in does not extend the wait. If a read
// brings "ab\ncd\n", this call returns "ab" and the next finds "cd" in pending_.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the clock, so a line already buffered is returned even with a timeout
        // of 0.
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        // End of file or an error; an unfinished last line stays in pending_ and is not returned.
        if (got <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    // Keeps writeLine and the destructor away from a number that may be reused for another file.
    input_ = -1;
}

// A child can be reaped only once, so its status is kept and later calls return it at once.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
            break;
        }
        // Tested after waitpid, so a timeout of 0 still checks once.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

std::string ChildProcess::standardError() const { return readWholeFile(errorFile_); }

pid_t spawnTiedToTest(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment,
                      const std::vector<std::pair<int, int>>& redirects,
                      const std::function<int()>& run) {
    // Copied before the fork, so the path to exec allocates nothing in the child.
    std::vector<std::string> argumentStrings = arguments;
    std::vector<std::string> environmentStrings = environment;
    auto argv = pointersTo(argumentStrings);
    auto envp = pointersTo(environmentStrings);
    // The child reports a failed exec through this pipe; exec closes it.
    int failure[2];
    if (pipe2(failure, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    // Whatever the test buffered must not come out of the child as well.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl; if it died before, the
        // child already has another parent and leaves here.
        if (::getppid() != parent) ::_exit(127);
        // dup2 clears close-on-exec, except onto the same number.
        for (const auto& [from, to] : redirects)
            from == to ? ::fcntl(to, F_SETFD, 0) : ::dup2(from, to);
        // close_range also closes the failure pipe, which the waiting parent takes as a successful
        // start.
        if (run) {
            // Without exec nothing closes on exec: drop the test's
            // descriptors, among them the write end of this child's stdin.
            ::close_range(3, ~0U, 0);
            clearenv();
            for (char* entry : envp)
                if (entry) putenv(entry);
            const int result = run();
            // _exit does not flush stdio, so what run printed would be lost without this.
            std::fflush(nullptr);
            ::_exit(result);
        }
        ::execvpe(program.c_str(), argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(failure[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(failure[1]);
    int error = 0;
    // Blocks until the child execs, closes the pipe or reports. End of file gives 0 bytes and
    // means success; a missing program delivers ENOENT instead.
    const bool failed = ::read(failure[0], &error, sizeof error) == sizeof error;
    ::close(failure[0]);
    if (failed) {
        // The caller gets an exception and no pid, so the failed child is reaped here.
        int status = 0;
        ::waitpid(pid, &status, 0);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    return pid;
}

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// The first test is needed: a child killed by signal 9 has raw status 9, whose exit code part
// reads as 0.
bool exitedWithCode(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

}  // namespace testsupport
