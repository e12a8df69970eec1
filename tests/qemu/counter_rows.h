#pragma once

#include <string>

#include "host_link.h"

// Rows on the driver's own edge counts (TIOCGICOUNT) for a port whose inputs
// the rig's host drives (rig_host's "inputs" and "pulse" requests). QEMU hands
// a level on only after some milliseconds, so the pulses last tens of
// milliseconds; the port is opened afresh with its status reads half a second
// apart (PORT_READ_INTERVAL_MS) so that they still fall between two reads,
// where only the driver's counts can tell of them. The host's side wires RTS
// back as CTS and DTR as DSR and DCD, so every output is switched off first.
//
// settings is OPENCOM's text for the port; where names it in the rows ("8250
// ttyS2"). Ends with the port opened again as usual (reads every millisecond)
// and every output off.
void runCounterRows(HostLink& link, const std::string& settings, const std::string& where);
