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

// The longest a call may take: a wait on the server would take its answer's
// time, milliseconds to seconds. Under a sanitizer the library's own calls
// reach a millisecond or so without waiting on anything (as the fault table
// finds); they are given 5 ms, still far below a wait.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr double kMostCallMs = 5.0;
#else
inline constexpr double kMostCallMs = 1.0;
#endif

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
