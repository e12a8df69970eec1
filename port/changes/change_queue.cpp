/*
 * Keeps changes in arrival order under a mutex and publishes the length after each edit, so a pop
 * that finds zero returns without locking.
 */
#include "change_queue.h"

namespace port {

void ChangeQueue::push(const port_change& change) {
    // With capacity 0 the full check below would pop from an empty deque.
    if (capacity_ == 0) return;
    std::lock_guard lock(mutex_);
    if (changes_.size() == capacity_) changes_.pop_front();
    changes_.push_back(change);
    size_.store(changes_.size(), std::memory_order_release);
}

bool ChangeQueue::pop(port_change& change) {
    if (size_.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard lock(mutex_);
    if (changes_.empty()) return false;
    change = changes_.front();
    changes_.pop_front();
    size_.store(changes_.size(), std::memory_order_release);
    return true;
}

}  // namespace port
