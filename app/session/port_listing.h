#pragma once

#include <QString>
#include <vector>

#include "port.h"

// The serial ports present now, as PORTLIST finds them (it opens none).
std::vector<port_info> presentPorts();

// One line for a port: "/dev/ttyUSB0 · FT232R USB UART · FTDI · serial
// A50285BI · 0403:6001", the parts that are not known left out.
QString describePort(const port_info& port);

// The name to use for a port: its stable /dev/serial/by-id name where it has
// one, so the choice survives a second adapter taking /dev/ttyUSB0.
QByteArray stableDeviceName(const port_info& port);

// What --list prints: each port on a line, its stable name indented below.
QString portListText(const std::vector<port_info>& ports);
