#pragma once

class QObject;

// Makes SIGTERM, SIGINT and SIGHUP (kill, Ctrl-C, logout) close the
// program's windows the normal way, so the window's close handler switches
// the outputs off and the program exits with 0. The handler only writes a
// byte into a pipe; the event loop reads it and closes the windows, because
// nothing of Qt or of the port library may be called from a signal handler.
// owner carries the pipe's notifier; the pipe is made once per process.
void closeWindowsOnSignals(QObject* owner);
