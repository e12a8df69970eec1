/*
 * Turns a typed host into a device text or a sentence saying why there is none. readRemoteHost
 * strips the scheme, splits off a port, checks it, and leaves the verdict on the host itself to
 * remotePortDevice. Either device or problem is filled, so a caller need test only one.
 */
#include "remote_host_entry.h"

#include <QCoreApplication>
#include <algorithm>
#include <optional>

#include "remote_port_dialog.h"

namespace {

constexpr char kPrefix[] = "rfc2217://";

RemoteHostEntry refused(const QString& problem) { return {QByteArray(), 0, problem}; }

// The caller marks english with QT_TRANSLATE_NOOP in this same context, since the translation
// tools cannot collect a text from a variable.
QString problemWith(const char* english, const QString& part) {
    return QCoreApplication::translate("RemotePortDialog", english).arg(part);
}

// "[::1]:7000", "[::1]" or "host:7000" into the host and what follows its
// colon; an address with more colons and no brackets is IPv6 as it stands.
// Nothing when a bracket is left open or followed by anything but ":PORT".
std::optional<std::pair<QString, std::optional<QString>>> splitHostAndPort(const QString& text) {
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) return std::nullopt;
        const QString after = text.mid(close + 1);
        // In "[::1]" the closing bracket is at 4, so mid(1, 3) gives "::1".
        if (after.isEmpty()) return std::pair{text.mid(1, close - 1), std::optional<QString>()};
        if (!after.startsWith(QLatin1Char(':'))) return std::nullopt;
        return std::pair{text.mid(1, close - 1), std::optional<QString>(after.mid(1))};
    }
    // "host:" yields an empty port, not a missing one, so it is refused later and does not fall
    // back on the port field.
    if (text.count(QLatin1Char(':')) == 1)
        return std::pair{text.section(QLatin1Char(':'), 0, 0),
                         std::optional<QString>(text.section(QLatin1Char(':'), 1))};
    return std::pair{text, std::optional<QString>()};
}

std::optional<int> portNumber(const QString& digits) {
    // Five digits at most keep toInt from overflowing: "99999" gets through to fail the range,
    // "000080" stops here, and so does "+80".
    const bool allDigits =
        !digits.isEmpty() && digits.size() <= 5 &&
        std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int number = allDigits ? digits.toInt() : 0;
    if (number < 1 || number > 65535) return std::nullopt;
    return number;
}

}  // namespace

RemoteHostEntry readRemoteHost(const QString& typed, int tcpPort) {
    QString text = typed.trimmed();
    // Goes before the split, which would take the scheme's own colon for the one before a port.
    // sizeof counts the closing zero, hence 10 characters.
    if (text.startsWith(QLatin1String(kPrefix), Qt::CaseInsensitive))
        text.remove(0, qsizetype(sizeof kPrefix - 1));
    if (text.isEmpty())
        return refused(QCoreApplication::translate(
            "RemotePortDialog",
            "Type the host first: a name or an address, such as bench-pi.lab or 192.0.2.7."));
    const auto split = splitHostAndPort(text);
    if (split && split->second) {
        const std::optional<int> number = portNumber(*split->second);
        if (!number)
            return refused(
                problemWith(QT_TRANSLATE_NOOP("RemotePortDialog",
                                              "The port number must be 1 to 65535, not \"%1\"."),
                            *split->second));
        tcpPort = *number;
    }
    // A bad bracket and a host that remotePortDevice refuses both end as an empty device and share
    // one message, which quotes the text as typed.
    const QByteArray device = split ? remotePortDevice(split->first, tcpPort) : QByteArray();
    if (device.isEmpty())
        return refused(problemWith(QT_TRANSLATE_NOOP("RemotePortDialog",
                                                     "\"%1\" is no host name or address: type "
                                                     "a name, an IPv4 address or an IPv6 one."),
                                   typed.trimmed()));
    return {device, tcpPort, QString()};
}
