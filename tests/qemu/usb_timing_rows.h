#pragma once

#include <string>

class UsbMonitor;

// "linetester --run esptool-classic" and "--run B0.25" on the adapter, timed
// on the bus by usbmon: ftdi_sio's SET_MODEM_CTRL and SET_DATA requests in
// order, and the gaps between their completions against what --run --json
// reported and against the plan. Run while the library holds no port.
void runUsbTimingRows(UsbMonitor& bus, const std::string& device);
