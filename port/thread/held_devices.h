#pragma once

#include <sys/types.h>

#include <memory>

#include "port_link.h"

namespace port {

// The devices open in device threads, by device number, so that a new open
// of a device that a thread left behind stuck in the driver still holds
// waits for that thread to let go, rather than calling the device taken by
// another program.
void holdDevice(dev_t device, const std::shared_ptr<PortLink>& link);
// Only the thread that holds it lets go.
void letGoOfDevice(dev_t device, const PortLink& link);
bool heldByThreadLeftBehind(dev_t device);

}  // namespace port
