#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "port.h"

class QWidget;
namespace linetester {
class ChangeLog;
}  // namespace linetester

// The window's change log: given by --log FILE or started from the context
// menu, written from each tick. When the log cannot be written, problem()
// says why, for the status line.
class ChangeLogTool {
public:
    explicit ChangeLogTool(std::unique_ptr<linetester::ChangeLog> log);
    ~ChangeLogTool();

    // Asks for a file ("ChangeLogDialog") and hands the path to start.
    static void askForFile(QWidget* owner, std::function<void(const QString& path)> start);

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
    const QString& problem() const { return problem_; }

private:
    std::unique_ptr<linetester::ChangeLog> log_;
    QString problem_;
};
