#include "change_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace port {

ChangeQueue::ChangeQueue(std::size_t capacity) : capacity_(capacity) {}

ChangeQueue::~ChangeQueue() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

int ChangeQueue::wakeDescriptor() {
    std::lock_guard lock(mutex_);
    if (wakeFd_ < 0) {
        wakeFd_.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        // Changes queued before the caller asked wake it at once.
        if (wakeFd_ >= 0 && !changes_.empty()) writeWake();
    }
    return wakeFd_;
}

// With mutex_ held.
void ChangeQueue::writeWake() {
    eventfd_write(wakeFd_, 1);
    wakeWritten_.store(true, std::memory_order_release);
}

// The wake is written and spent under the lock, together with the changes:
// then the queue holds an announced change only while the wake is written,
// and the wake is written only while the queue may still hold one.
void ChangeQueue::push(const port_change& change) {
    // With capacity 0 the full check below would pop from an empty deque.
    if (capacity_ == 0) return;
    std::lock_guard lock(mutex_);
    if (changes_.size() == capacity_) changes_.pop_front();
    changes_.push_back(change);
    size_.store(changes_.size(), std::memory_order_release);
}

void ChangeQueue::announce() {
    if (wakeFd_ < 0 || size_.load(std::memory_order_acquire) == 0 ||
        wakeWritten_.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(mutex_);
    if (!changes_.empty() && !wakeWritten_.load(std::memory_order_relaxed)) writeWake();
}

bool ChangeQueue::pop(port_change& change) {
    if (size_.load(std::memory_order_acquire) == 0 && !wakeWritten_.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(mutex_);
    if (changes_.empty()) {
        if (wakeWritten_.load(std::memory_order_relaxed)) {
            eventfd_t spent = 0;
            eventfd_read(wakeFd_, &spent);
            wakeWritten_.store(false, std::memory_order_release);
        }
        return false;
    }
    change = changes_.front();
    changes_.pop_front();
    size_.store(changes_.size(), std::memory_order_release);
    return true;
}

}  // namespace port
