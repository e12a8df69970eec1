#pragma once

// What "Remote port…" makes of its Host field and its TCP port: the device
// text "rfc2217://HOST:PORT", or why there is none, in words for the dialog.
// Host takes what people paste as well: a name or an IPv4 address, either
// with ":PORT", which then wins over the TCP port field; an IPv6 address
// with or without brackets ("::1", "[::1]", "[::1]:7000"); a whole
// "rfc2217://HOST:PORT".

#include <QByteArray>
#include <QString>

struct RemoteHostEntry {
    QByteArray device;  // empty when problem says why
    int tcpPort = 0;    // the TCP port the device text names
    QString problem;    // a whole sentence for the dialog
};

RemoteHostEntry readRemoteHost(const QString& typed, int tcpPort);
