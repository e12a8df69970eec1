#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "port.h"

class ChangeLogTool;
namespace linetester {
struct VcdStart;
}  // namespace linetester

// True for the states in which the port's lines can be switched and read.
bool portIsOpen(std::int32_t state);

// The port's life as the change log and the change counters see it: when a
// port opened and closed, and whose each switch the library reports is: the
// start sequence's ("opening"), the wiring check's ("check") or the user's.
// The window and --check-wiring both watch the port through it, so their
// logs read alike.
class PortWatch {
public:
    // What the watch tells whoever counts the changes; any may be empty.
    struct Listener {
        std::function<void(const port_change&)> changed;  // every change taken
        std::function<void()> openingStarts;              // a port opened: no count yet
        std::function<void()> openingSettled;  // its start sequence settled: count from 0
        std::function<bool()> checking;        // the wiring check is switching
        // A port opened, from its first reading (change_log_tool.h), given
        // before the first of its changes; the port the watch saw open closed.
        std::function<void(const linetester::VcdStart&)> opened;
        std::function<void()> closed;
    };

    // How long after the start sequence's switches reached the lines the
    // opening counts as settled: the inputs have answered, and the driver's
    // counts (read every 10 ms) have the edges too.
    static constexpr auto kOpeningSettles = std::chrono::milliseconds(30);
    // How long the close sequence waits for its switches to reach the lines,
    // so that the log has them before its "closed" row.
    static constexpr auto kCloseLogWait = std::chrono::milliseconds(200);

    PortWatch(ChangeLogTool& log, Listener listener);

    // The state as PORTSTATE last gave it to noteState.
    std::int32_t state() const { return state_; }
    bool portOpen() const { return portIsOpen(state_); }

    // A state read from PORTSTATE. A port that opens (not one that comes back
    // after a loss: the library logs that itself) starts its opening: its
    // "opened" row is due, its changes are the opening's until they settle.
    void noteState(std::int32_t state);
    // A port opened without the start sequence (--check-wiring): its "opened"
    // row is due, and every switch from now on is somebody else's.
    void openedWithoutStartSequence();
    // Every change the library queued: to the listener and to the log. A
    // port that has just opened writes its "opened" row first, stamped no
    // later than the first of its changes. False when a write stopped the log.
    bool takeChanges();
    // The opening settles once the start sequence's switches have reached
    // the lines (outputsReached, as the caller last read them) and stayed
    // there for kOpeningSettles; then openingSettled.
    void settleOpening(bool outputsReached);
    // A port is given up or opened anew: no opening and no "opened" row due.
    void forgetOpening();
    // The same, and the state seen as closed until the next noteState.
    void portReplaced();
    // Writes the log to path from now on, in place of the one before, which
    // gets what came before. A log started while a port is open begins with
    // every line's level, so it is complete from its first row, and ends
    // with that port's "closed" row. False when path cannot be written.
    bool startLog(const QString& path);

    // The close sequence, and the rows it gives in the log: its switches are
    // made on the library's thread, so while a log is kept they are waited
    // for, up to kCloseLogWait, then the port's "closed" row follows them.
    // The wait runs the event loop (ticks, paints, timers) but holds the
    // user's input back, so nothing the user does lands between the close
    // sequence and its "closed" row. False when a write stopped the log.
    bool leavePort();
    // The "closed" row of the port whose "opened" row was written, if any.
    bool writeClosedRow();
    // Whether a switch off of each output has reached its line since
    // expectOutputsOff, as the changes taken tell: the levels cannot, as a
    // line already off reads off before its switch is made (on a remote
    // port, a round trip later).
    void expectOutputsOff() { outputsSwitchedOff_ = 0; }
    bool outputsOffMade() const;

private:
    ChangeLogTool& log_;
    Listener listener_;
    std::int32_t state_ = PORT_CLOSED;
    // A port opened and its "opened" row not written yet; its start sequence
    // not settled yet (its switches are the opening's, and nothing is
    // counted).
    bool openRowDue_ = false;
    bool opening_ = false;
    bool leaving_ = false;
    unsigned outputsSwitchedOff_ = 0;  // bits by line number, since expectOutputsOff
    // When the start sequence's switches were first seen on the lines.
    std::optional<std::int64_t> reachedAtNs_;
    QByteArray openDevice_;  // the device of the "opened" row, until "closed"
};
