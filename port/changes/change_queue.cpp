#include "change_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace port {

ChangeQueue::ChangeQueue(std::size_t capacity)
    : capacity_(capacity), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ChangeQueue::~ChangeQueue() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

void ChangeQueue::push(const port_change& change) {
    if (capacity_ == 0) return;
    {
        std::lock_guard lock(mutex_);
        if (changes_.size() == capacity_) changes_.pop_front();
        changes_.push_back(change);
        size_.store(changes_.size(), std::memory_order_release);
    }
    if (wakeFd_ >= 0 && !wakeWritten_.exchange(true)) eventfd_write(wakeFd_, 1);
}

bool ChangeQueue::pop(port_change& change) {
    if (takeOldest(change)) return true;
    if (!wakeWritten_.exchange(false)) return false;
    // The wake is spent. It is cleared before the queue is looked at again,
    // so a change pushed meanwhile is either taken now or writes a new wake.
    eventfd_t spent = 0;
    eventfd_read(wakeFd_, &spent);
    return takeOldest(change);
}

bool ChangeQueue::takeOldest(port_change& change) {
    if (size_.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard lock(mutex_);
    if (changes_.empty()) return false;
    change = changes_.front();
    changes_.pop_front();
    size_.store(changes_.size(), std::memory_order_release);
    return true;
}

}  // namespace port
