#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

#include "port.h"

namespace port {

// The changes waiting for NEXTCHANGE: filled by the library's thread (reads,
// counts, switches, loss and return of the device), emptied by the caller's.
// Bounded: once full, a new change pushes out the oldest, so a caller that
// never takes any costs a fixed amount of memory.
class ChangeQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 4096;

    explicit ChangeQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    void push(const port_change& change);
    // Takes the oldest change into change; false when none is waiting.
    bool pop(port_change& change);

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::deque<port_change> changes_;
    // Lets a caller polling every millisecond find the queue empty without
    // taking the lock.
    std::atomic<std::size_t> size_{0};
};

}  // namespace port
