#pragma once

#include <chrono>

class QObject;

// SIGTERM, SIGINT and SIGHUP (kill, Ctrl-C, logout) end the program the
// normal way in every phase: caught from the first line of main, before any
// port is opened, so that none of them kills it with an output left on, a
// lock file left behind or the tty left in exclusive mode. The handler only
// writes the signal's number into a pipe, since nothing of Qt or of the port
// library may be called from a signal handler; each phase looks at the pipe
// in its own way.

// Installs the handlers; the first call of main. Once per process.
void catchStopSignals();

// The number of the first stop signal caught, 0 while none came.
int stopSignal();

// Waits for pause, or less when a stop signal comes (or has come): false
// then. For the wiring check on the command line, which waits between its
// steps.
bool waitUnlessStopped(std::chrono::milliseconds pause);

// The window's phase: a stop signal closes the program's windows the normal
// way, so the window's close handler switches the outputs off and the program
// exits with 0. A signal caught before the window existed closes it as soon
// as its event loop runs. owner carries the pipe's notifier.
void closeWindowsOnSignals(QObject* owner);
