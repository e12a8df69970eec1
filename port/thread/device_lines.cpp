// Switches and status reads of an open device.
#include <algorithm>
#include <optional>
#include <string>

#include "device_thread.h"
#include "tracked_calls.h"

namespace port {
namespace {

// Why a device that is there did not switch an output, in words a user can
// act on; none for an error that is not such a refusal.
std::optional<std::string> cannotSwitchWords(Line line, int error) {
    if (error == ENOTTY || error == EINVAL) return "this device has no modem control lines";
    // A CDC-ACM adapter whose device does not offer the class's break request.
    if (error == EOPNOTSUPP && line == Line::Txd) return "this adapter cannot send a break";
    if (error == EOPNOTSUPP) return "this adapter cannot switch " + std::string(nameOf(line));
    return std::nullopt;
}

}  // namespace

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
    const std::string failure = std::string(nameOf(line)) + " not switched: " +
                                cannotSwitchWords(line, error).value_or(errorWords(error));
    sayOnce(l_.portName + ": " + failure);
    l_.noteSwitchFailed(index, failure);
}

void DeviceThread::readStatus() {
    const auto started = Clock::now();
    const int error = deviceCall([&] { return readTracked(l_, *device_).error; });
    if (meansDeviceGone(error)) return lose(error);
    if (!error) judgeReadHere(Clock::now() - started);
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
    readsHere_ = 0;
    quickestHere_ = Clock::duration::max();
    nextRead_ = Clock::now();
}

// Reads that are cheap after all go back to the caller's thread, where a
// tick's reading is fresh rather than up to a read interval old. One slow
// read on a busy machine must not keep them here for as long as the port is
// open.
void DeviceThread::judgeReadHere(Clock::duration took) {
    quickestHere_ = std::min(quickestHere_, took);
    if (++readsHere_ < kReadsJudged) return;
    const bool cheap = quickestHere_ <= kCheapRead;
    readsHere_ = 0;
    quickestHere_ = Clock::duration::max();
    if (!cheap || l_.reading != StatusReading::Adaptive) return;
    background_ = false;
    l_.callerReads.offer(*device_);
}

}  // namespace port
