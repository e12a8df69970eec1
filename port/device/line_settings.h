#pragma once

#include <string>

#include "port_settings.h"

namespace port {

// What a tty driver was asked for and what it really set.
struct DriverSettings {
    PortSettings framing;        // rate, parity, data and stop bits as read back
    bool flowControl = false;    // RTS/CTS flow control on (would take RTS from the user)
    bool ignoresCarrier = true;  // CLOCAL: DCD does not gate the port
};

// The original settings of a port, to give back when it is closed.
struct SavedSettings {
    unsigned char bytes[64]{};
    bool valid = false;
};

// Puts the tty on fd in raw mode with the framing asked for, through termios2
// so that any rate can be asked for (BOTHER where no B constant exists), and
// reads back what the driver set. HUPCL stays on: the kernel drops DTR and
// RTS when the port is closed, even by a process that was killed. Returns 0,
// or the errno of the failed call.
int applyLineSettings(int fd, const PortSettings& asked, DriverSettings& gave,
                      SavedSettings& saved);

// Gives the port back the settings it had before applyLineSettings.
void restoreLineSettings(int fd, const SavedSettings& saved);

// Whether the driver gave what was asked: the same framing, no flow control,
// no carrier needed, and a rate within the 2 % that a UART's divisor rounding
// may cost. Otherwise the reason, naming both: "asked for 250000 8N1, the
// driver set 9600 8N1".
bool driverTookSettings(const PortSettings& asked, const DriverSettings& gave, std::string* whyNot);

}  // namespace port
