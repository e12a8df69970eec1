/*
 * Keeps one locked table of failure runs by address: failed() sets the earliest next connection
 * time, mayConnect() checks it and lasted() drops the entry.
 */
#include "rfc2217_backoff.h"

#include <algorithm>

namespace port {

ReconnectPacing& ReconnectPacing::shared() {
    static ReconnectPacing pacing;
    return pacing;
}

bool ReconnectPacing::mayConnect(const std::string& address, std::int64_t nowNs) {
    std::lock_guard lock(mutex_);
    const auto found = paces_.find(address);
    return found == paces_.end() || nowNs >= found->second.notBeforeNs;
}

bool ReconnectPacing::failed(const std::string& address, std::int64_t nowNs) {
    std::lock_guard lock(mutex_);
    Pace& pace = paces_[address];
    // The cap keeps the shift below at 15 at most, however long the run.
    pace.failures = std::min(pace.failures + 1, 16);
    // Failures 1 to 4 give 500, 1000, 2000 and 4000 ms.
    const auto pause =
        std::min<std::chrono::nanoseconds>(kFirstPause * (1 << (pace.failures - 1)), kLongestPause);
    pace.notBeforeNs = nowNs + pause.count();
    if (pause < kLongestPause || pace.said) return false;
    pace.said = true;
    return true;
}

void ReconnectPacing::lasted(const std::string& address) {
    std::lock_guard lock(mutex_);
    // Clears said too, so a later run is reported again.
    paces_.erase(address);
}

}  // namespace port
