// Switches and status reads of an open device.
#include <algorithm>
#include <optional>
#include <string>

#include "device_thread.h"
#include "tracked_calls.h"
#include "user_messages.h"
#include "words.h"

namespace port {
namespace {

// Why a device that is there did not switch an output, in words a user can
// act on; none for an error that is not such a refusal.
std::optional<std::string> cannotSwitchWords(Line line, int error) {
    if (error == ENOTTY || error == EINVAL) return words("this device has no modem control lines");
    // A CDC-ACM adapter whose device does not offer the class's break request.
    if (error == EOPNOTSUPP && line == Line::Txd) return words("this adapter cannot send a break");
    if (error == EOPNOTSUPP)
        return sentence(words("this adapter cannot switch %s"), std::string(nameOf(line)));
    return std::nullopt;
}

}  // namespace

void DeviceThread::makeSwitch(Line line, bool on) {
    commanded_[outputIndex(line)] = on;
    std::stable_partition(commandOrder_.begin(), commandOrder_.end(),
                          [line](Line each) { return each != line; });
    if (!device_) {
        l_.levels[outputIndex(line)].store(-1);
        return;
    }
    const auto call = [&] { return switchTracked(l_, *device_, line, on); };
    // A device that tells itself whether it answers (a remote port) is not
    // timed: its switch waits a round trip for the server's acknowledgement,
    // at most its own answer wait, and a server 100 ms away has not stopped
    // answering.
    noteSwitch(line, device_->readsOnDeviceThread() ? call() : deviceCall(call));
}

// What follows the open text after a switch: the failure, said once, when
// it did not reach its line. The level it reached was published with the
// switch, before the change that announces it is queued.
void DeviceThread::noteSwitch(Line line, int error) {
    const auto index = outputIndex(line);
    if (error == 0) return l_.noteSwitchWorked(index);
    l_.levels[index].store(-1);
    if (meansDeviceGone(error)) return lose(error);
    const std::string failure =
        sentence(words("%s not switched: %s"), std::string(nameOf(line)),
                 cannotSwitchWords(line, error).value_or(errorWords(error)));
    sayOnce(l_.portName + ": " + failure);
    l_.noteSwitchFailed(index, failure);
}

void DeviceThread::readStatus() {
    const int error = deviceCall([&] { return readTracked(l_, *device_).error; });
    if (meansDeviceGone(error)) return lose(error);
    if (device_->readsOnDeviceThread()) answering(error != ETIMEDOUT);
    // A device that cannot report its lines (a plain pty) is asked less and
    // less often rather than a thousand times a second; a remote port that
    // has no report yet or is not answering is not such a device.
    const bool cannotReport = error && error != EAGAIN && error != ETIMEDOUT;
    readPause_ = cannotReport ? std::min<Clock::duration>(readPause_ * 2, kLongestBackoff)
                              : Clock::duration(l_.readInterval());
    nextRead_ = Clock::now() + readPause_;
}

// A device that tells itself whether it answers (a remote port, whose reads
// do not wait on its server): not answering is said once per spell, and the
// port is open again once it answers.
void DeviceThread::answering(bool answers) {
    if (answers) {
        l_.changeState(PortState::Open, openText_, PortState::NotAnswering);
        return;
    }
    const std::string text =
        sentence(words("%s: device not answering: %s"), l_.portName, l_.shownPath);
    if (l_.changeState(PortState::NotAnswering, text, PortState::Open)) tellUser(text);
}

}  // namespace port
