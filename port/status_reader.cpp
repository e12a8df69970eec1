/*
 * Packs each status read into one atomic word, which latest() unpacks without a lock or a device
 * call. The constructor writes the first word, then the polling thread replaces it until a stop or
 * a gone-error.
 */
#include "status_reader.h"

#include <algorithm>

namespace port {
namespace {

constexpr std::uint32_t kCts = 1, kDcd = 2, kDsr = 4, kRi = 8;
constexpr int kErrorShift = 8;

std::uint32_t encode(int error, const InputLines& lines) {
    // An errno of 5 is stored as 1280 and shifts back to 5; CTS with DSR gives 5, which shifts to
    // 0, no error.
    if (error) return static_cast<std::uint32_t>(error) << kErrorShift;
    return (lines.cts ? kCts : 0u) | (lines.dcd ? kDcd : 0u) | (lines.dsr ? kDsr : 0u) |
           (lines.ri ? kRi : 0u);
}

}  // namespace

StatusReader::StatusReader(ReadStatus read) : read_(std::move(read)) {
    InputLines lines;
    const int error = read_(lines);
    publish(error, lines);
    if (!meansDeviceGone(error))
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

StatusReader::~StatusReader() {
    thread_.request_stop();  // wakes the thread from its wait at once
    // Not joinable when the first read found the device gone, as no thread was started.
    if (thread_.joinable()) thread_.join();
}

int StatusReader::latest(InputLines& lines) const {
    const std::uint32_t state = state_.load(std::memory_order_acquire);
    // On an error the caller's lines are left untouched.
    if (const int error = static_cast<int>(state >> kErrorShift)) return error;
    lines.cts = state & kCts;
    lines.dcd = state & kDcd;
    lines.dsr = state & kDsr;
    lines.ri = state & kRi;
    return 0;
}

void StatusReader::publish(int error, const InputLines& lines) {
    state_.store(encode(error, lines), std::memory_order_release);
}

void StatusReader::run(std::stop_token stop) {
    using Duration = std::chrono::steady_clock::duration;
    Duration pause = kInterval;
    // Guards no data; the condition variable needs a lock to wait with.
    std::unique_lock lock(sleepMutex_);
    for (;;) {
        // Returns at the end of the pause, or at once when a stop is requested.
        wake_.wait_for(lock, stop, pause, [] { return false; });
        if (stop.stop_requested()) return;
        InputLines lines;
        const int error = read_(lines);
        publish(error, lines);
        if (meansDeviceGone(error)) return;  // the caller closes the device on its next call
        // Repeated errors give pauses of 2, 4, 8 up to 64, then 100 ms; one good read returns to 1
        // ms.
        pause = error ? std::min<Duration>(pause * 2, kLongestBackoff) : Duration(kInterval);
    }
}

}  // namespace port
