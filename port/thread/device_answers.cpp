// Switches that a device answers later (a remote port's server): sent at
// once, their levels published when the answers come, while the reads and
// the heartbeat go on.
#include <poll.h>

#include "device_thread.h"

namespace port {

void DeviceThread::beginLaterSwitch(Line line, bool on) {
    if (const int error = device_->beginOutput(line, on)) noteSwitch(line, error);
}

// Each answer as a switch made then: its level published, then the change
// that announces it, stamped when the answer was taken.
void DeviceThread::takeAnswers() {
    for (const LineDevice::AnsweredSwitch& each : device_->answeredOutputs()) {
        if (each.error == 0) {
            l_.levels[outputIndex(each.line)].store(each.on ? 1 : 0);
            l_.changes->switched(numberOf(each.line), each.on);
        }
        noteSwitch(each.line, each.error);
        if (!device_) return;
    }
}

// Before the close: the answers to the close sequence, so that the
// connection does not end before the server has made it.
void DeviceThread::awaitLastAnswers() {
    const Clock::time_point until = Clock::now() + kLastAnswersWait;
    while (device_ && device_->awaitsAnswers() && Clock::now() < until) {
        pollfd socket{device_->descriptor(), POLLIN, 0};
        ::poll(&socket, 1, 5);
        readStatus();
    }
}

}  // namespace port
