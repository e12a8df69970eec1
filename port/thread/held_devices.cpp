/*
 * Keeps one process-wide map, under its own mutex, from device number to the link of the thread
 * that opened it, held weakly so that an entry never prolongs a link's life.
 */
#include "held_devices.h"

#include <map>
#include <mutex>

namespace port {
namespace {

struct HeldDevices {
    std::mutex mutex;
    std::map<dev_t, std::weak_ptr<PortLink>> byDevice;
};

// Never destroyed: a thread left behind may outlive the statics.
HeldDevices& heldDevices() {
    static auto* held = new HeldDevices;
    return *held;
}

}  // namespace

void holdDevice(dev_t device, const std::shared_ptr<PortLink>& link) {
    HeldDevices& held = heldDevices();
    std::lock_guard lock(held.mutex);
    held.byDevice[device] = link;
}

void letGoOfDevice(dev_t device, const PortLink& link) {
    HeldDevices& held = heldDevices();
    std::lock_guard lock(held.mutex);
    const auto found = held.byDevice.find(device);
    // The number may since have been taken over by another link, whose entry must stay.
    if (found != held.byDevice.end() && found->second.lock().get() == &link)
        held.byDevice.erase(found);
}

bool heldByThreadLeftBehind(dev_t device) {
    HeldDevices& held = heldDevices();
    std::lock_guard lock(held.mutex);
    const auto found = held.byDevice.find(device);
    if (found == held.byDevice.end()) return false;
    // The strong reference keeps the link alive while its flag is read; an expired one counts as
    // not held.
    const auto link = found->second.lock();
    return link && link->abandoned;
}

}  // namespace port
