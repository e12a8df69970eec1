#pragma once

#include <iosfwd>

// Runs the real libport.so from commands, one per line, each answered with
// one line, so that a test can drive the library in a process of its own
// (the library holds one port per process) and pull a device out under it
// between two calls:
//   OPENCOM <text>   -> OPENCOM's result
//   DTR|RTS|TXD <n>  -> "ok"
//   INPUTS           -> "<CTS> <DCD> <DSR> <RI>", each call's result
//   TICK             -> "<CTS> <DCD> <DSR> <RI> <PORTSTATE> <slowest>": the
//                       calls a window makes on a tick, and the slowest of
//                       them in microseconds (calls the scheduler preempted
//                       left out)
//   STATE, TEXT      -> PORTSTATE, PORTTEXT
//   LEVELS           -> "<LEVEL(DTR)> <LEVEL(RTS)> <LEVEL(TXD)>"
//   QTOPEN <path>    -> 1/0: opens path with plain Qt SerialPort, as another
//                       Qt program would, and keeps it open
//   EXCLOPEN <path>  -> 1/0: opens path and sets TIOCEXCL, as terminal
//                       programs do, and keeps it open
// Returns 0 at the end of the input.
int runPortCommands(std::istream& commands, std::ostream& answers);
