// The window's timed switches: an output's pulse from its buttons and the
// sequence tool's runs, both timed on the sequence worker's thread.

#include <QInputDialog>
#include <QPointer>
#include <memory>
#include <utility>

#include "form1.h"
#include "library_wiring_port.h"
#include "line_rows.h"
#include "output_pulse.h"
#include "port_calls.h"
#include "port_menu.h"
#include "port_watch.h"
#include "sequence_dialog.h"
#include "sequence_worker.h"
#include "wiring_check_tool.h"

namespace {

using port::Line;
using Result = linetester::StepOutcome::Result;

// How long a switch may take to reach its line before it counts as refused,
// as --run waits: a USB adapter's control transfer takes a few
// milliseconds, a remote server's answer a round trip.
constexpr std::int64_t kReachWaitNs = 500'000'000;
constexpr std::int64_t kRemoteReachWaitNs = 3'000'000'000;

}  // namespace

std::chrono::milliseconds TForm1::PulseWidth() const { return pulse_->width(); }

void TForm1::SetPulseWidth(std::chrono::milliseconds width) {
    QString whyNot;
    if (!pulse_->setWidth(width, &whyNot))
        pulseWords_ = tr("cannot remember the pulse width: %1").arg(whyNot);
    refreshStatus();
}

std::vector<MenuEntry> TForm1::pulseEntries(Line output) {
    MenuEntry pulse;
    pulse.text = tr("Pulse %1 for %2 ms").arg(lineName(output)).arg(PulseWidth().count());
    pulse.enabled = PortOpenForSequence();
    pulse.run = [this, output] { PulseOutput(output); };
    MenuEntry width;
    width.text = tr("Change pulse width…");
    width.run = [this] { AskForPulseWidth(); };
    MenuEntry separator;
    separator.kind = MenuEntry::Separator;
    return {pulse, width, separator};
}

void TForm1::AskForPulseWidth() {
    auto* ask = new QInputDialog(this);
    ask->setObjectName(QStringLiteral("PulseWidthDialog"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(tr("Pulse width"));
    ask->setLabelText(tr("How long a pulse from an output's buttons lasts (Shift+click), in ms:"));
    ask->setInputMode(QInputDialog::IntInput);
    ask->setIntRange(int(OutputPulse::kShortest.count()), int(OutputPulse::kLongest.count()));
    ask->setIntValue(int(PulseWidth().count()));
    connect(ask, &QInputDialog::intValueSelected, this,
            [this](int width) { SetPulseWidth(std::chrono::milliseconds(width)); });
    ask->open();
}

// The pulse starts from the level the line has been commanded to, and
// leaves it there; only the wait's outcome says the width.
void TForm1::PulseOutput(Line output) {
    if (!PortOpenForSequence()) {
        // A pulse is a timing: it is not kept for later, as a switch is.
        pulseWords_ = tr("no %1 pulse: COM1 is not open, or a check or sequence is running")
                          .arg(lineName(output));
        refreshStatus();
        return;
    }
    const bool level = rows_->commanded(output);
    sequenceRunning(true);
    const auto failed = std::make_shared<QString>();
    sequences_->start(
        pulse_->steps(output, level), PortIsRemote() ? kRemoteReachWaitNs : kReachWaitNs,
        [this, output, failed](const linetester::StepOutcome& outcome, const QString&) {
            if (outcome.result != Result::Done)
                *failed = OutputPulse::failedWords(output, outcome);
            else if (outcome.step->kind == linetester::SequenceStep::Kind::Wait)
                pulseWords_ = pulse_->measuredWords(output, outcome);
        },
        [this, failed](bool) {
            if (!failed->isEmpty()) pulseWords_ = *failed;
            sequenceRunning(false);
        });
    pulseWords_.clear();
    refreshStatus();
}

bool TForm1::RunSequence(std::vector<linetester::SequenceStep> steps, SequenceStepDone stepDone,
                         std::function<void(bool)> finished) {
    if (!PortOpenForSequence()) return false;
    sequenceRunning(true);
    return sequences_->start(std::move(steps), PortIsRemote() ? kRemoteReachWaitNs : kReachWaitNs,
                             std::move(stepDone),
                             [this, finished = std::move(finished)](bool stopped) {
                                 // The close sequence, as --run ends with it;
                                 // the window's own follows when it closes.
                                 if (!closing_) SwitchOutputsOff();
                                 rows_->forgetCommanded();
                                 sequenceRunning(false);
                                 if (finished) finished(stopped);
                             });
}

void TForm1::StopSequence() { sequences_->stop(); }

bool TForm1::SequenceRunning() const { return sequences_ && sequences_->running(); }

bool TForm1::PortIsRemote() const { return LibraryWiringPort().reportsLate(); }

bool TForm1::PortOpenForSequence() const {
    return watch_->portOpen() && !WiringCheckRunning() && !SequenceRunning();
}

void TForm1::AskForSequence() { askForSequence(this); }

// The output buttons wait while the steps switch the outputs, as they do for
// the wiring check.
void TForm1::sequenceRunning(bool running) {
    rows_->holdOutputButtons(running);
    refreshStatus();
}
