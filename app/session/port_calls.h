#pragma once

// The port library's calls for one line, asked for by port::Line, and its
// status text fetched whole.

#include <QString>
#include <cstdint>
#include <string>

#include "lines.h"

// "DTR", as the window writes it.
QString lineName(port::Line line);

// DTR, RTS or TXD: switches the output on or off. Another line: nothing.
void setOutput(port::Line output, bool on);
// CTS, DCD, DSR or RI: what the input's read gives (1, 0, or -1 without a
// reading). Another line: -1.
std::int32_t readInput(port::Line input);
// LEVEL: the level the line really has, -1 when there is none.
std::int32_t levelOf(port::Line line);

// PORTTEXT, however long the text is.
std::string portText();
