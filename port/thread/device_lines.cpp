// Switches and status reads of an open device.
#include <algorithm>

#include "device_thread.h"
#include "tracked_calls.h"

namespace port {

void DeviceThread::makeSwitch(Line line, bool on) {
    commanded_[outputIndex(line)] = on;
    if (!device_) {
        l_.levels[outputIndex(line)].store(-1);
        return;
    }
    noteSwitch(line, deviceCall([&] { return switchTracked(l_, *device_, line, on); }));
}

// What follows the open text after a switch: the failure, said once, when
// it did not reach its line. The level it reached was published with the
// switch; stored again here, it could hide the -1 of a newer switch of the
// same line that the caller has queued meanwhile.
void DeviceThread::noteSwitch(Line line, int error) {
    const auto index = outputIndex(line);
    if (error == 0) return l_.noteSwitchWorked(index);
    l_.levels[index].store(-1);
    if (meansDeviceGone(error)) return lose(error);
    const std::string failure =
        std::string(nameOf(line)) + " not switched: " +
        (error == ENOTTY || error == EINVAL ? "this device has no modem control lines"
                                            : errorWords(error));
    sayOnce(l_.portName + ": " + failure);
    l_.noteSwitchFailed(index, failure);
}

void DeviceThread::readStatus() {
    const int error = deviceCall([&] { return readTracked(l_, *device_).error; });
    if (meansDeviceGone(error)) return lose(error);
    // A device that cannot report its lines (a plain pty) is asked less and
    // less often rather than a thousand times a second.
    readPause_ = error ? std::min<Clock::duration>(readPause_ * 2, kLongestBackoff)
                       : Clock::duration(l_.readInterval());
    nextRead_ = Clock::now() + readPause_;
}

// A read on the caller's thread was too slow: the reads are made here from
// now on, and the caller's thread takes what they publish.
void DeviceThread::readHereFromNowOn() {
    l_.callerReads.stopOffering();
    background_ = true;
    nextRead_ = Clock::now();
}

}  // namespace port
