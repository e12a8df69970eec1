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
}  // namespace linetester

// The change log as the program keeps it: given by --log FILE, or started
// from the window's menu; written through the port watch (port_watch.h).
// When the log cannot be written, problem() says why, for the status line,
// as standard error has.
class ChangeLogTool {
public:
    explicit ChangeLogTool(std::unique_ptr<linetester::ChangeLog> log);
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
    const QString& problem() const { return problem_; }
    // The file's name without its folder, while a log runs.
    QString name() const;

private:
    bool wrote(bool written);

    std::unique_ptr<linetester::ChangeLog> log_;
    QString problem_;
};
