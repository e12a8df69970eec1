#pragma once

#include <mutex>
#include <string>

// The guest's end of a rig's link to the host (rig_host): a serial line of
// its own, apart from the device under test, on which the guest asks the host
// to pull the adapter out or plug it back in, to drive the device's inputs,
// and what reached the host side of the device. One request line, one answer
// line.
class HostLink {
public:
    // Opens device raw; throws std::runtime_error when it cannot.
    explicit HostLink(const char* device);
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Sends the request and waits for its answer; safe from any thread.
    // Throws std::runtime_error when the host does not answer in time.
    std::string ask(const std::string& request);

private:
    std::mutex mutex_;
    int fd_ = -1;
    std::string buffer_;
};
