#pragma once

// "Remote port…": asks for the host and TCP port of a serial port served
// over RFC 2217 (ser2net, a device server) and hands the device text
// "rfc2217://HOST:PORT" to choose, remembered like any port. Host takes a
// host with its port too (remote_host_entry.h); what OK cannot use is said
// in the dialog, which stays open.

#include <QByteArray>
#include <QString>

#include "port_menu.h"

class QWidget;

// The device text of a remote port: an IPv6 address goes in brackets. Empty
// for a host that cannot stand in an address (none, or one with a space).
QByteArray remotePortDevice(const QString& host, int tcpPort);

// Opens the dialog ("RemotePortDialog"), filled in from the port in use
// when that is a remote one.
void askForRemotePort(QWidget* owner, const ChoosePortFunction& choose);
