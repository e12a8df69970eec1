#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port.h"

namespace linetester {
class ChangeLog;
class VcdFile;
struct VcdStart;
}  // namespace linetester

// A port's first reading on device, as a VCD file or the timeline starts
// from it: stamped with the first of the changes taken with it (now without
// any), the lines' levels before those changes, which lines are reported.
linetester::VcdStart firstReadingOf(const std::string& device,
                                    const std::vector<port_change>& firstChanges);

// The change log as the program keeps it: given by --log FILE, or started
// from the window's menu; written through the port watch (port_watch.h).
// When the log cannot be written, problem() says why, for the status line,
// as standard error has. Beside it, the VCD file of --vcd FILE gets the same
// changes, from the first port's first reading on.
class ChangeLogTool {
public:
    explicit ChangeLogTool(std::unique_ptr<linetester::ChangeLog> log,
                           std::unique_ptr<linetester::VcdFile> vcd = nullptr);
    ~ChangeLogTool();

    // Writes the log to path from now on, in place of the one before. False,
    // said on standard error and kept in problem(), when path cannot be
    // written.
    bool startTo(const QString& path);
    void stop();
    // A log is being written.
    bool running() const;
    // A log was given or started, and not stopped by the user, even if a
    // write has stopped it since.
    bool kept() const { return log_ != nullptr; }

    // Writes change when a log is running. False only when this write
    // stopped the log: problem() then says why, as standard error has.
    bool write(const port_change& change);
    // With another how word than the change's own ("opening", "check").
    bool write(const port_change& change, std::string_view how);
    // A port opened or closed, its device named; stamped now unless a moment
    // is given (realtime and monotonic nanoseconds).
    bool writePort(const std::string& device, bool opened, std::int64_t realtimeNs = 0,
                   std::int64_t monotonicNs = 0);
    // Rows for the lines' levels as a log starts: one per line that has one.
    bool writeLevels(const std::vector<port_change>& levels);
    // A VCD file is being written.
    bool tracing() const;
    // A port opened on device, seen first at the stamp of the first of the
    // changes taken with it (now without any): the VCD file starts from the
    // lines' levels before those changes.
    bool traceOpened(const std::string& device, const std::vector<port_change>& firstChanges);
    bool traceClosed();
    const QString& problem() const { return problem_; }
    // The file's name without its folder, while a log runs.
    QString name() const;

private:
    bool wrote(bool written);
    bool traced(bool written);

    std::unique_ptr<linetester::ChangeLog> log_;
    std::unique_ptr<linetester::VcdFile> vcd_;
    QString problem_;
};
