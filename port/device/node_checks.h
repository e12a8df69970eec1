#pragma once

#include <sys/stat.h>

#include <string>

#include "line_device.h"

namespace port {

// Whether the node at path may be opened as a serial port, checked before it
// is opened: opening a tty raises DTR and RTS, and opening /dev/ptmx makes a
// pty. It must exist (else the failure is Absent: it may come), be a
// character device, not be a tty that is no serial port (the session's
// terminal, the console, a pty master, a virtual console), and be readable
// and writable by this user. Fills node from stat, failure.device too.
bool checkNode(const std::string& path, struct stat& node, OpenFailure& failure);

// The same checks through the descriptor once it is open: still the node
// that was checked (not replaced meanwhile), a tty, and not a pty master
// reached through a name checkNode could not tell.
bool checkOpenedNode(int fd, const struct stat& node, OpenFailure& failure);

// Whether two nodes reach the same tty. Device nodes in different folders
// (a private /dev, a by-id link's target) reach one tty through its number;
// a pty slave's number is only unique within its devpts instance, and every
// container or private /dev/pts has one of its own, so there the nodes'
// file systems must agree too.
bool sameTty(const struct stat& one, const struct stat& other);

// An errno met while opening a node, in errorWords's words; but a refused
// permission says which group would let the user in, which needs the node's
// owner and mode.
std::string openErrorWords(int error, const struct stat& node);

}  // namespace port
