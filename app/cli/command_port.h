#pragma once

// COM1 opened for a command that answers at once (--check-wiring,
// --measure) rather than waiting for its device as the window does.

// Whether the device chosen for COM1 is a device node that is not there,
// said on standard error ("COM1: no such device /dev/ttyUSB9"): the library
// would wait for it to appear.
bool commandPortMissing();

// Opens COM1 with settings. OPENCOM waits a quarter second, less than a
// remote port's connection and negotiation may take (a server 130 ms away
// needs several round trips): for a remote port its opening is waited out,
// bounded by the library's own limits, which end it as failed or waiting.
// Whether the port is open; the library has said why not on standard error.
bool openCommandPort(const char* settings, bool remote);
