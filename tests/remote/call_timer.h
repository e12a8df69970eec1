#pragma once

// Times each call into the library, so a test can say that none of them
// waited on the network: the slowest is kept. As the fault table does, a
// call the scheduler took the processor from (an involuntary context switch
// and no voluntary one: it did not block) measures the machine's load, not a
// wait, and is left out.

#include <sys/resource.h>

#include <chrono>
#include <string>

namespace remotetest {

class CallTimer {
public:
    template <typename Call>
    auto operator()(const char* name, Call call) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_THREAD, &before);
        const auto started = std::chrono::steady_clock::now();
        auto result = call();
        const auto took = std::chrono::steady_clock::now() - started;
        ::getrusage(RUSAGE_THREAD, &after);
        const bool preempted =
            after.ru_nivcsw != before.ru_nivcsw && after.ru_nvcsw == before.ru_nvcsw;
        if (!preempted && took > slowest_) {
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
