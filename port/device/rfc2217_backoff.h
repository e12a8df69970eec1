#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace port {

// How soon a remote port's server is connected to again. The device thread
// looks for a lost or missing device every half second, which would connect
// to a server that resets every connection twice a second for as long as it
// does. Per address: each connection that failed, or that the server ended
// within kLastedWell, doubles the pause before the next one, from
// kFirstPause to kLongestPause; one that lasted kLastedWell re-arms it.
// Shared by every device of the process (a thread left behind included),
// hence locked.
class ReconnectPacing {
public:
    static constexpr std::chrono::milliseconds kFirstPause{500};
    static constexpr std::chrono::milliseconds kLongestPause{4000};
    static constexpr std::chrono::milliseconds kLastedWell{5000};

    static ReconnectPacing& shared();

    // Whether address may be connected to at nowNs.
    bool mayConnect(const std::string& address, std::int64_t nowNs);
    // A connection that failed or ended soon: the next waits longer. True
    // once per run of failures, when the pause first reaches its longest:
    // the moment to say so.
    bool failed(const std::string& address, std::int64_t nowNs);
    // A connection that lasted: the next failure starts from kFirstPause.
    void lasted(const std::string& address);

private:
    struct Pace {
        int failures = 0;
        std::int64_t notBeforeNs = 0;
        bool said = false;
    };
    std::mutex mutex_;
    std::map<std::string, Pace> paces_;
};

}  // namespace port
