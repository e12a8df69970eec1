/*
 * Owns the window's change log and keeps the reason when it fails. A failed write leaves log_ set
 * but stopped, so kept() stays true while running() turns false.
 */
#include "change_log_tool.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <string>

#include "change_log.h"
#include "messages.h"
#include "monotonic_now.h"

ChangeLogTool::ChangeLogTool(std::unique_ptr<linetester::ChangeLog> log) : log_(std::move(log)) {}

// Defined here, where ChangeLog is a complete type, as unique_ptr needs to delete it.
ChangeLogTool::~ChangeLogTool() = default;

void ChangeLogTool::askForFile(QWidget* owner, std::function<void(const QString& path)> start) {
    auto* dialog = new QFileDialog(
        owner, QCoreApplication::translate("ChangeLogTool", "Change log"), QString(),
        QCoreApplication::translate("ChangeLogTool", "CSV files (*.csv);;All files (*)"));
    dialog->setObjectName(QStringLiteral("ChangeLogDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    QObject::connect(dialog, &QFileDialog::fileSelected, owner, std::move(start));
    // Returns at once; start runs later, and only if a file is chosen.
    dialog->open();
}

bool ChangeLogTool::startTo(const QString& path) {
    std::string whyNot;
    // A failed open assigns null, so the previous log ends either way.
    log_ = linetester::ChangeLog::open(QFile::encodeName(path).toStdString(),
                                       linetester::monotonicNowNs(), &whyNot);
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
    // With no log running this is true, so a failure is told once, by the write that stopped the
    // log.
    if (!running() || log_->write(change)) return true;
    problem_ = QString::fromStdString(log_->error());
    tellUser(log_->error());
    return false;
}
