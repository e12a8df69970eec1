#pragma once

// Times each call into the library, so a test can say that none of them
// waited on the network: the slowest is kept.

#include <chrono>
#include <string>

namespace remotetest {

class CallTimer {
public:
    template <typename Call>
    auto operator()(const char* name, Call call) {
        const auto started = std::chrono::steady_clock::now();
        auto result = call();
        const auto took = std::chrono::steady_clock::now() - started;
        if (took > slowest_) {
            slowest_ = took;
            slowestName_ = name;
        }
        return result;
    }
    double slowestMs() const { return std::chrono::duration<double, std::milli>(slowest_).count(); }
    const std::string& slowestName() const { return slowestName_; }

private:
    std::chrono::steady_clock::duration slowest_{};
    std::string slowestName_;
};

}  // namespace remotetest
