#pragma once

// The port as the window leaves it: opened with the start sequence, left with
// the close sequence, and at the program's exit left with its outputs off
// even when the window had no chance to close.

#include <string_view>

// "COM1:9600,N,8,1": the settings the window opens the port with.
const char* PortSettingsText();
// "COM1": the port's name in those settings, as messages name it.
std::string_view PortName();

// RTS, DTR and TXD off, in that order: the start and the close sequence alike.
void SwitchOutputsOff();
// The start sequence: opens COM1 (closing the port in use first) and switches
// its outputs off.
void OpenPortWithOutputsOff();
// The close sequence: the outputs off, with nothing left for the exit to do
// until a port is opened again.
void LeaveOutputsOff();

// Switches RTS, DTR and TXD off at the program's exit unless the window's
// close handler has just done so: for an exit that passes the window by, as
// when the X server goes away and Qt ends the process. Register with atexit
// after the window has opened the port.
extern "C" void LeaveOutputsOffAtExit();
