#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

// Every wake-up of this process's port library threads so far (the device
// thread and the driver's wait): each one's context switches, voluntary (a
// sleep that ended) and not.
inline long deviceWakeups() {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "port-device" && name != "port-wait") continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

}  // namespace testsupport
