#pragma once

#include <string>

namespace port {

// The errors with which reads and ioctls fail once the device has gone (an
// adapter pulled out; EPROTO from a USB adapter whose transfers fail).
bool meansDeviceGone(int error);

// The errors with which a device refuses to switch an output it does not
// have: ENOTTY or EINVAL (a pty, which has no modem control lines) and
// EOPNOTSUPP (a CDC-ACM adapter without the class's break capability, asked
// for TXD). The device is still there and its other lines still work: such
// a refusal is said, never a reason to close the port and open it again.
bool meansCannotSwitch(int error);

// An errno value in the words a user reads, the same wherever it is met (at
// open, at a loss, at a switch): "no such device", "input/output error",
// "in use by another program"; in lower case, as it stands inside a line.
// The one place the library turns an errno into words.
std::string errorWords(int error);

}  // namespace port
