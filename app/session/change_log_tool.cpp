/*
 * Passes each port change to up to two files, the change log and the VCD file, either of which may
 * be absent or stopped. The two fail independently: a failed write is kept in problem_ and told to
 * the user, and the other file goes on. The VCD file needs a starting state, which firstReadingOf
 * puts together from the lines' present levels and the changes taken with them.
 */
#include "change_log_tool.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <string>

#include "change_log.h"
#include "messages.h"
#include "port_calls.h"
#include "program_clock.h"
#include "vcd_writer.h"

ChangeLogTool::ChangeLogTool(std::unique_ptr<linetester::ChangeLog> log,
                             std::unique_ptr<linetester::VcdFile> vcd)
    : log_(std::move(log)), vcd_(std::move(vcd)) {}

// Defined here, where ChangeLog and VcdFile are complete types; the header only declares them, and
// unique_ptr needs the full type to delete.
ChangeLogTool::~ChangeLogTool() = default;

// The new log is opened before the old one is let go. If that fails log_ becomes null, so the old
// log ends too and kept() turns false.
bool ChangeLogTool::startTo(const QString& path) {
    std::string whyNot;
    log_ = linetester::ChangeLog::open(QFile::encodeName(path).toStdString(), timing::monotonicNs(),
                                       &whyNot);
    problem_ = log_ ? QString() : QString::fromStdString(whyNot);
    if (!log_) tellUser(whyNot);
    return log_ != nullptr;
}

void ChangeLogTool::stop() {
    log_.reset();
    problem_.clear();
}

bool ChangeLogTool::running() const { return log_ && !log_->stopped(); }

// The VCD write is done first and its result held, so a failure in one file does not skip the
// other. If both fail, problem_ ends up with the log's reason.
bool ChangeLogTool::write(const port_change& change) {
    const bool inTrace = !tracing() || traced(vcd_->write(change));
    return (!running() || wrote(log_->write(change))) && inTrace;
}

bool ChangeLogTool::write(const port_change& change, std::string_view how) {
    const bool inTrace = !tracing() || traced(vcd_->write(change));
    return (!running() || wrote(log_->write(change, how))) && inTrace;
}

bool ChangeLogTool::tracing() const { return vcd_ && !vcd_->stopped(); }

linetester::VcdStart firstReadingOf(const std::string& device,
                                    const std::vector<port_change>& firstChanges) {
    linetester::VcdStart start;
    start.device = device;
    // Both clocks are taken from the same first change, so the start is not stamped later than the
    // changes that follow it.
    start.monotonicNs =
        firstChanges.empty() ? timing::monotonicNs() : firstChanges.front().monotonic_ns;
    start.realtimeNs =
        firstChanges.empty() ? timing::realtimeNs() : firstChanges.front().realtime_ns;
    linetester::LineLevels now{};
    for (std::size_t i = 0; i < port::kLines.size(); ++i) {
        const port::Line line = port::kLines[i].line;
        const std::int32_t level = levelOf(line);
        // Any value other than 0 or 1 becomes -1, the mark for no reading.
        now[i] = level == 0 || level == 1 ? level : -1;
        start.reported[i] = LINEREPORTED(port::numberOf(line), nullptr, 0) != 0;
    }
    // The levels were read after firstChanges happened, so those changes are taken back: a line
    // that reads 1 now because of a single rise among them starts at 0.
    start.levels = linetester::levelsBefore(now, firstChanges);
    return start;
}

bool ChangeLogTool::traceOpened(const std::string& device,
                                const std::vector<port_change>& firstChanges) {
    if (!tracing()) return true;
    return traced(vcd_->portOpened(firstReadingOf(device, firstChanges)));
}

bool ChangeLogTool::traceClosed() {
    return !tracing() || traced(vcd_->portClosed(timing::monotonicNs()));
}

bool ChangeLogTool::writePort(const std::string& device, bool opened, std::int64_t realtimeNs,
                              std::int64_t monotonicNs) {
    if (!running()) return true;
    // A monotonic stamp of 0 means no moment was given. Both stamps are then replaced, even if a
    // realtime one was passed, so that they name the same instant.
    if (monotonicNs == 0) {
        monotonicNs = timing::monotonicNs();
        realtimeNs = timing::realtimeNs();
    }
    return wrote(log_->writePort(realtimeNs, monotonicNs, device, opened));
}

// The rows go through write, so they reach the VCD file as well while one is being written. The
// first failure in either file ends the loop and leaves the remaining levels out.
bool ChangeLogTool::writeLevels(const std::vector<port_change>& levels) {
    for (const port_change& level : levels)
        if (!write(level, "level")) return false;
    return true;
}

// False only when this write stopped the log: problem() then says why, as
// standard error has.
bool ChangeLogTool::wrote(bool written) {
    // log_ is used unchecked on failure, so callers test running() first.
    if (written) return true;
    problem_ = QString::fromStdString(log_->error());
    tellUser(log_->error());
    return false;
}

// As wrote, for the VCD file.
bool ChangeLogTool::traced(bool written) {
    if (written) return true;
    problem_ = QString::fromStdString(vcd_->error());
    tellUser(vcd_->error());
    return false;
}

QString ChangeLogTool::name() const {
    return running() ? QFileInfo(QFile::decodeName(log_->path().c_str())).fileName() : QString();
}
