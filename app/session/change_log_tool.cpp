#include "change_log_tool.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <string>

#include "change_log.h"
#include "messages.h"
#include "program_clock.h"

ChangeLogTool::ChangeLogTool(std::unique_ptr<linetester::ChangeLog> log) : log_(std::move(log)) {}

ChangeLogTool::~ChangeLogTool() = default;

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

bool ChangeLogTool::write(const port_change& change) {
    return !running() || wrote(log_->write(change));
}

bool ChangeLogTool::write(const port_change& change, std::string_view how) {
    return !running() || wrote(log_->write(change, how));
}

bool ChangeLogTool::writePort(const std::string& device, bool opened, std::int64_t realtimeNs,
                              std::int64_t monotonicNs) {
    if (!running()) return true;
    if (monotonicNs == 0) {
        monotonicNs = timing::monotonicNs();
        realtimeNs = timing::realtimeNs();
    }
    return wrote(log_->writePort(realtimeNs, monotonicNs, device, opened));
}

bool ChangeLogTool::writeLevels(const std::vector<port_change>& levels) {
    for (const port_change& level : levels)
        if (!write(level, "level")) return false;
    return true;
}

// False only when this write stopped the log: problem() then says why, as
// standard error has.
bool ChangeLogTool::wrote(bool written) {
    if (written) return true;
    problem_ = QString::fromStdString(log_->error());
    tellUser(log_->error());
    return false;
}

QString ChangeLogTool::name() const {
    return running() ? QFileInfo(QFile::decodeName(log_->path().c_str())).fileName() : QString();
}
