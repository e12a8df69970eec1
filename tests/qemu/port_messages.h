#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Catches what the port library says on standard error ("COM1: device lost:
// ...", "COM1: device back"), each line with the moment it arrived, so that a
// test can time it against what it did to the device. Standard error is a
// pipe into this object from construction on.
class PortMessages {
public:
    using Clock = std::chrono::steady_clock;
    struct Message {
        Clock::time_point at;
        std::string text;
    };

    PortMessages();
    ~PortMessages();
    PortMessages(const PortMessages&) = delete;
    PortMessages& operator=(const PortMessages&) = delete;

    // How many lines have arrived: an index for find().
    std::size_t count();
    // The first line from index `from` on that contains `part`, if any has
    // arrived yet.
    std::optional<Message> find(const std::string& part, std::size_t from);

private:
    void run();

    int readFd_ = -1;
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::thread thread_;
};
