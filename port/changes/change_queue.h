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
//
// The caller can sleep on wakeDescriptor() instead of looking at every tick:
// the library's thread announces what it pushed once its turn is done (a
// switch, then the read after it), and the first announcement after the
// caller last found the queue empty makes the descriptor readable; pop()
// empties it then. One write a turn at most, and none between a switch and
// the read that stamps what the switch drove.
class ChangeQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 4096;

    explicit ChangeQueue(std::size_t capacity = kDefaultCapacity);
    ~ChangeQueue();
    ChangeQueue(const ChangeQueue&) = delete;
    ChangeQueue& operator=(const ChangeQueue&) = delete;

    void push(const port_change& change);
    // Makes wakeDescriptor() readable if a change waits and it is not yet.
    void announce();
    // Takes the oldest change into change; false when none is waiting.
    bool pop(port_change& change);
    // An eventfd, readable from the first announce() with a change waiting
    // until pop() finds the queue empty; -1 when none could be made. It is
    // made at the first call: until a caller asks for it, announce() and
    // pop() make no system call, and a caller that only polls (the command
    // line) costs the library's thread exactly what it did without it.
    int wakeDescriptor();

private:
    void writeWake();

    const std::size_t capacity_;
    std::atomic<int> wakeFd_{-1};           // made under mutex_, once
    std::atomic<bool> wakeWritten_{false};  // written under mutex_; read without it
    std::mutex mutex_;
    std::deque<port_change> changes_;
    // Lets a caller polling every millisecond find the queue empty without
    // taking the lock.
    std::atomic<std::size_t> size_{0};
};

}  // namespace port
