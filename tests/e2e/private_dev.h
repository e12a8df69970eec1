#pragma once

// Runs the program under test where this machine's serial ports cannot be
// reached: in a private mount namespace whose /dev is a fresh tmpfs holding
// only what a Qt program needs (null, zero, full, random, urandom, ptmx, pts,
// shm). No /dev/ttyS* exists there, unless stand_in names a device (a pty)
// to appear as /dev/ttyS0. Needs root (CAP_SYS_ADMIN), as the tests that use
// it run.
//
// Usage: ChildOptions{.program = ..., .environment = ...,
//                     .run = privateDev::exec(program, arguments, scratch)}

#include <functional>
#include <string>
#include <vector>

namespace privateDev {

// The function ChildOptions::run calls in the forked child: builds the
// namespace, then execs program with arguments (argv[0] left out) in the
// environment the child already has. scratch is a folder of the test's own.
std::function<int()> exec(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& scratch, const std::string& ttyS0StandIn = {});

}  // namespace privateDev
