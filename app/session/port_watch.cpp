/*
 * Follows a port from opening to closing and passes the library's queued changes to the log and
 * the listener. noteState marks an opening, takeChanges empties the queue and writes the due
 * "opened" row, and settleOpening ends the opening phase. leavePort runs the close sequence and,
 * while a log or trace is kept, pumps the same queue until the switches are seen. openDevice_ ties
 * the rows together: it is set while a port counts as opened and cleared at its close.
 */
#include "port_watch.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "change_log_tool.h"
#include "port_calls.h"
#include "port_choice.h"
#include "port_sequences.h"
#include "program_clock.h"
#include "vcd_writer.h"

namespace {

// Until made() holds, the port is no longer open or most has passed,
// looking every millisecond; the event loop runs meanwhile, without the
// user's input, which waits for the loop outside.
template <typename Condition>
void waitWithoutInput(std::chrono::milliseconds most, Condition made) {
    // The deadline is fixed once, here. made() comes last, so it is not called after the time is
    // up or the port has left PORT_OPEN.
    const auto done = [&, until = timing::monotonicNs() + std::chrono::nanoseconds(most).count()] {
        return timing::monotonicNs() >= until || PORTSTATE() != PORT_OPEN || made();
    };
    if (done()) return;
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    look.start(1);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

bool portIsOpen(std::int32_t state) { return state == PORT_OPEN || state == PORT_NOT_ANSWERING; }

PortWatch::PortWatch(ChangeLogTool& log, Listener listener)
    : log_(log), listener_(std::move(listener)) {}

void PortWatch::noteState(std::int32_t state) {
    const bool comesBack = state_ == PORT_LOST || state_ == PORT_NOT_ANSWERING;
    // From PORT_CLOSED to PORT_OPEN is an opening; from PORT_LOST or PORT_NOT_ANSWERING to
    // PORT_OPEN is a return and must not start a second one.
    if (state == PORT_OPEN && !portIsOpen(state_) && !comesBack) {
        openRowDue_ = true;
        opening_ = true;
        reachedAtNs_.reset();
        if (listener_.openingStarts) listener_.openingStarts();
    }
    state_ = state;
}

void PortWatch::openedWithoutStartSequence() {
    openRowDue_ = true;
    opening_ = false;
    state_ = PORT_OPEN;
}

bool PortWatch::takeChanges() {
    std::vector<port_change> changes;
    for (port_change change{}; NEXTCHANGE(&change) == 1;) changes.push_back(change);
    bool written = true;
    if (openRowDue_) {
        // Must come before the loop below, so that the "opened" row precedes the first change,
        // whose two time stamps it borrows.
        openRowDue_ = false;
        openDevice_ = currentPortDevice();
        written = changes.empty()
                      ? log_.writePort(openDevice_.toStdString(), true)
                      : log_.writePort(openDevice_.toStdString(), true, changes.front().realtime_ns,
                                       changes.front().monotonic_ns);
        written &= log_.traceOpened(openDevice_.toStdString(), changes);
        if (listener_.opened) listener_.opened(firstReadingOf(openDevice_.toStdString(), changes));
    }
    const bool checking = listener_.checking && listener_.checking();
    for (const port_change& change : changes) {
        if (change.how == PORT_SEEN_SWITCHED && change.level == 0)
            outputsSwitchedOff_ |= 1u << change.line;
        if (listener_.changed) listener_.changed(change);
        if (opening_ && change.how == PORT_SEEN_SWITCHED)
            written &= log_.write(change, "opening");
        else if (checking && change.how == PORT_SEEN_SWITCHED)
            written &= log_.write(change, "check");
        else
            written &= log_.write(change);
    }
    return written;
}

void PortWatch::settleOpening(bool outputsReached) {
    if (!opening_) return;
    // Only an open port whose outputs are not there yet restarts the time. In other states it runs
    // on, so an opening cut short by a loss still ends. Reached at 5 ms, it settles at the first
    // call from 35 ms on.
    if (state_ == PORT_OPEN && !outputsReached) {
        reachedAtNs_.reset();
        return;
    }
    const std::int64_t now = timing::monotonicNs();
    if (!reachedAtNs_) reachedAtNs_ = now;
    if (now - *reachedAtNs_ < std::chrono::nanoseconds(kOpeningSettles).count()) return;
    opening_ = false;
    if (listener_.openingSettled) listener_.openingSettled();
}

void PortWatch::forgetOpening() {
    opening_ = false;
    openRowDue_ = false;
}

void PortWatch::portReplaced() {
    forgetOpening();
    state_ = PORT_CLOSED;
}

bool PortWatch::startLog(const QString& path) {
    // Empties the queue into the log kept so far; left there, these changes would land in the new
    // log after its starting levels.
    takeChanges();
    if (!log_.startTo(path)) return false;
    std::vector<port_change> levels;
    const std::int64_t realNow = timing::realtimeNs(), now = timing::monotonicNs();
    // A line whose level reads as neither 0 nor 1 gets no starting row.
    for (const auto& line : port::kLines)
        if (const std::int32_t level = levelOf(line.line); level == 0 || level == 1)
            levels.push_back({realNow, now, port::numberOf(line.line), level, 0});
    log_.writeLevels(levels);
    if (portOpen()) openDevice_ = currentPortDevice();
    return true;
}

bool PortWatch::leavePort() {
    // A close while one waits (a signal's, during a port's change) leaves the
    // rows to the one that waits.
    if (leaving_) return true;
    // The close sequence is never the opening's, however soon it comes.
    opening_ = false;
    // Must precede the switching: bits left from earlier switches would end the wait at once.
    expectOutputsOff();
    // Read now, because openDevice_ is cleared before the listener is told.
    const bool wasOpen = !openDevice_.isEmpty();
    LeaveOutputsOff();
    if (!log_.kept() && !log_.tracing()) {
        openDevice_.clear();
        if (wasOpen && listener_.closed) listener_.closed();
        return true;
    }
    // The wait runs the event loop, from which leavePort can be called again.
    leaving_ = true;
    bool written = true;
    waitWithoutInput(kCloseLogWait, [&] {
        // takeChanges stands first so that it runs even after a failed write; the same holds for
        // the calls below.
        written = takeChanges() && written;
        return outputsOffMade();
    });
    leaving_ = false;
    // Takes what came after the last look, or when the wait ended by time or by the port's state,
    // before the "closed" row is written.
    written = takeChanges() && written;
    const bool closedRow = writeClosedRow();
    if (wasOpen && listener_.closed) listener_.closed();
    return closedRow && written;
}

bool PortWatch::outputsOffMade() const {
    return std::all_of(port::kOutputs.begin(), port::kOutputs.end(), [&](port::Line output) {
        return (outputsSwitchedOff_ >> port::numberOf(output)) & 1u;
    });
}

bool PortWatch::writeClosedRow() {
    bool written = true;
    if (!openDevice_.isEmpty()) {
        written = log_.writePort(openDevice_.toStdString(), false);
        written = log_.traceClosed() && written;
    }
    openDevice_.clear();
    return written;
}
