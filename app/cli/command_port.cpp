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

bool commandPortMissing() {
    static constexpr linetester::Texts say("WiringCheckCommand");
    const QByteArray device = currentPortDevice();
    if (!namesDeviceNode(device) || QFileInfo::exists(QFile::decodeName(device))) return false;
    // Shown as the library shows a path: printable, and shortened.
    tellUser(say(QT_TRANSLATE_NOOP("WiringCheckCommand", "%1: no such device %2"),
                 std::string(PortName()),
                 QString::fromStdString(port::printable(device.toStdString())))
                 .toLocal8Bit()
                 .toStdString());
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
