#include "command_port.h"

#include <QFileInfo>
#include <chrono>
#include <string>

#include "close_on_signal.h"
#include "messages.h"
#include "port.h"
#include "port_choice.h"
#include "port_sequences.h"
#include "printable.h"
#include "translated.h"

namespace {

// Only a safety net: the library ends a remote port's opening itself once
// its connection (2 s) or its negotiation (2 s) is overdue.
constexpr auto kLongestRemoteOpening = std::chrono::seconds(10);

}  // namespace

// A relative name is looked for in the folder the program was started in,
// which is rarely what was meant: the words say how a device is named.
bool commandPortMissing() {
    static constexpr linetester::Texts say("WiringCheckCommand");
    const QByteArray device = currentPortDevice();
    const DeviceNameKind kind = kindOfDeviceName(device);
    if ((kind != DeviceNameKind::Path && kind != DeviceNameKind::Relative) ||
        QFileInfo::exists(QFile::decodeName(device)))
        return false;
    // Shown as the library shows a path: printable, and shortened.
    const QString shown = QString::fromStdString(port::printable(device.toStdString()));
    const QString text =
        kind == DeviceNameKind::Path
            ? say(QT_TRANSLATE_NOOP("WiringCheckCommand", "%1: no such device %2"),
                  std::string(PortName()), shown)
            : say(QT_TRANSLATE_NOOP("WiringCheckCommand",
                                    "%1: no such device %2 (a device is named by its whole "
                                    "path, such as /dev/%2)"),
                  std::string(PortName()), shown);
    tellUser(text.toLocal8Bit().toStdString());
    return true;
}

bool openCommandPort(const char* settings, bool remote) {
    if (OPENCOM(settings) == 1) return true;
    if (!remote) return false;
    const auto until = std::chrono::steady_clock::now() + kLongestRemoteOpening;
    while (PORTSTATE() == PORT_OPENING && std::chrono::steady_clock::now() < until)
        if (!waitUnlessStopped(std::chrono::milliseconds(10))) return false;
    return PORTSTATE() == PORT_OPEN || PORTSTATE() == PORT_NOT_ANSWERING;
}
