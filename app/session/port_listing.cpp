/*
 * Asks the port library for the ports present and turns each record into text for a list or a
 * menu. presentPorts gives the records, describePort makes one line of each, and portListText
 * joins these lines with the stable names below them. Nothing is kept between calls, so each
 * listing is as fresh as its PORTLIST call.
 */
#include "port_listing.h"

#include <QCoreApplication>
#include <QStringList>

#include "printable.h"

std::vector<port_info> presentPorts() {
    std::vector<port_info> ports(16);
    for (;;) {
        // With room for 16 and a count of 20 the vector grows to 20 and the call is repeated, as
        // ports may have come or gone meanwhile. A negative count gives an empty list.
        const std::int32_t count = PORTLIST(ports.data(), std::int32_t(ports.size()));
        if (count <= std::int32_t(ports.size())) {
            ports.resize(std::size_t(std::max(count, 0)));
            return ports;
        }
        ports.resize(std::size_t(count));  // more ports than room: ask again
    }
}

// A path from /dev as a line of the listing or a menu may show it.
QString shownPath(const char* path) { return QString::fromStdString(port::printable(path)); }

QString describePort(const port_info& port) {
    QStringList parts{shownPath(port.device)};
    const QString description = QString::fromUtf8(port.description);
    if (!description.isEmpty()) parts << description;
    QString maker = QString::fromUtf8(port.maker);
    const QString model = QString::fromUtf8(port.model);
    // A model that only repeats the description is left out; one without a maker stands alone,
    // with no leading space.
    if (!model.isEmpty() && model != description)
        maker += (maker.isEmpty() ? QString() : QStringLiteral(" ")) + model;
    if (!maker.isEmpty()) parts << maker;
    if (*port.serial)
        parts << QCoreApplication::translate("PortListing", "serial %1")
                     .arg(QString::fromUtf8(port.serial));
    if (*port.usb_id) parts << QString::fromUtf8(port.usb_id);
    return parts.join(QStringLiteral(" · "));
}

QByteArray stableDeviceName(const port_info& port) {
    return QByteArray(*port.by_id ? port.by_id : port.device);
}

QString portListText(const std::vector<port_info>& ports) {
    if (ports.empty())
        return QCoreApplication::translate(
                   "PortListing", "No serial port found. \"loopback\" names the simulated plug.") +
               QLatin1Char('\n');
    QString text;
    for (const port_info& port : ports) {
        text += describePort(port) + QLatin1Char('\n');
        if (*port.by_id) text += QStringLiteral("    ") + shownPath(port.by_id) + '\n';
    }
    return text;
}
