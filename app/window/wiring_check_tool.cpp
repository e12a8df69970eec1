/*
 * Runs the wiring check on the window's own thread as a chain of single-shot timers. An accepted
 * confirmation builds the port and the check, and each step then schedules the next until the
 * check gives no further pause. The check's existence doubles as the running flag, and a hold
 * parks the chain without losing the step.
 */
#include "wiring_check_tool.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <string>

#include "library_wiring_port.h"
#include "port_calls.h"
#include "wiring_check.h"

WiringCheckTool::WiringCheckTool(QWidget* owner, std::function<bool(port::Line)> commanded,
                                 std::function<void(bool)> running)
    : owner_(owner), commanded_(std::move(commanded)), running_(std::move(running)) {}

// Defined here because the unique_ptr members need their complete types, which the header only
// declares.
WiringCheckTool::~WiringCheckTool() = default;

void WiringCheckTool::ask() {
    QString text = QCoreApplication::translate(
        "WiringCheckTool",
        "The wiring check switches DTR, RTS and TXD on, one at a time, and "
        "watches which inputs follow. Afterwards the outputs return to what "
        "they were switched to.");
    if (LibraryWiringPort().reportsLate())
        text += QStringLiteral(" ") +
                QCoreApplication::translate(
                    "WiringCheckTool",
                    "COM1 is a remote port whose server reports its lines as it reads them: "
                    "the check waits up to %L1 s per output.")
                    .arg(linetester::WiringCheck::kMostPerRemoteOutput.count() / 1000.0);
    text += QStringLiteral("\n\n") +
            QCoreApplication::translate("WiringCheckTool", "Switch the outputs now?");
    auto* ask = new QMessageBox(QMessageBox::Question,
                                QCoreApplication::translate("WiringCheckTool", "Check wiring"),
                                text, QMessageBox::Ok | QMessageBox::Cancel, owner_);
    ask->setObjectName(QStringLiteral("WiringConfirmation"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    // With owner_ as context, Qt drops the connection when the window is destroyed.
    QObject::connect(ask, &QMessageBox::accepted, owner_, [this] { run(); });
    ask->open();
}

void WiringCheckTool::run() {
    // A second confirmation accepted during a check ends here instead of replacing the check under
    // its pending timer.
    if (check_) return;
    port_ = std::make_unique<LibraryWiringPort>();
    check_ =
        std::make_unique<linetester::WiringCheck>(*port_, linetester::inCheckedOrder(commanded_));
    running_(true);
    step();
}

void WiringCheckTool::hold(bool held) {
    held_ = held;
    // Without a missed step the chain's timer is still pending, and starting another would run two
    // chains at once.
    if (held_ || !stepDue_) return;
    stepDue_ = false;
    // If a new hold begins before this fires, step() sets stepDue_ again and the step waits for
    // the next release.
    QTimer::singleShot(0, owner_, [this] { step(); });
}

void WiringCheckTool::step() {
    if (held_) {
        stepDue_ = true;
        return;
    }
    // An empty result means the check is over; otherwise it is the time to wait before the next
    // step.
    if (const auto pause = check_->step()) {
        QTimer::singleShot(*pause, owner_, [this] { step(); });
        return;
    }
    running_(false);
    showReport();
    // Only now, since showReport() reads the report from check_; the check goes before the port it
    // was built on.
    check_.reset();
    port_.reset();
}

void WiringCheckTool::showReport() {
    const linetester::WiringReport& report = check_->report();
    QString text;
    if (!report.error.empty()) {
        text = QCoreApplication::translate("WiringCheckTool", "The wiring check stopped: %1\n%2")
                   .arg(QString::fromStdString(report.error), QString::fromStdString(portText()));
    } else {
        text = QString::fromStdString(report.map());
        for (const std::string& line : report.verdict())
            text += QStringLiteral("\n") + QString::fromStdString(line);
    }
    auto* box = new QMessageBox(QMessageBox::Information,
                                QCoreApplication::translate("WiringCheckTool", "Wiring"), text,
                                QMessageBox::Ok, owner_);
    box->setObjectName(QStringLiteral("WiringReport"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
