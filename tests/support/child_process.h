#pragma once

// A program started by a test: its standard input and output are pipes the
// test talks through, its standard error goes to a file the test reads at any
// time. The destructor kills and reaps a child that is still running, so a
// failing test leaves nothing behind.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ChildOptions {
    std::string program;
    std::vector<std::string> arguments;
    // Set in the child's environment on top of the test's own.
    std::vector<std::pair<std::string, std::string>> environment;
    // Removed from the child's environment (DISPLAY, LD_PRELOAD, ...).
    std::vector<std::string> unset;
    // When set, the forked child runs this, not program, and exits with its
    // result: for code that must run as another user without the build
    // folder being open to that user.
    std::function<int()> run = nullptr;
};

class ChildProcess {
public:
    explicit ChildProcess(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Sends one line (a newline is added) to the child's standard input.
    bool writeLine(const std::string& line);
    // Next line the child wrote to standard output, without its newline, or
    // nothing when none came in time or the child closed it.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void closeInput();

    // The raw wait status once the child has ended, nothing if it still runs
    // after the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    std::string standardError() const;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string errorFile_;
    std::string pending_;
    std::optional<int> status_;
};

// Starts program with these arguments (argv[0] included) and environment,
// each (from, to) pair of descriptors dup2'ed first. The child gets SIGTERM
// when the test process dies, so a crashed test leaves no program or X
// server behind. Returns the pid; throws when the program cannot start.
// With run set, the child runs it in place of the program.
pid_t spawnTiedToTest(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment,
                      const std::vector<std::pair<int, int>>& redirects,
                      const std::function<int()>& run = nullptr);

// "exit 0", "killed by signal 11", ... for test messages.
std::string describeWaitStatus(int status);
bool exitedWithCode(int status, int code);

}  // namespace testsupport
