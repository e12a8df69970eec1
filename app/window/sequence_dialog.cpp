/*
 * Lets the user pick or edit a sequence, runs it on the window's port and shows a line for each
 * outcome. run parses the text and gives the steps to the form, whose callbacks append the lines
 * and finally call finished. running_ steers the rest: it makes the one button mean Run or Stop,
 * and it turns closing during a run into a request to stop, with the real close left to finished.
 */
#include "sequence_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "form1.h"
#include "sequence.h"
#include "sequence_runner.h"
#include "sequence_words.h"
#include "translated.h"

namespace {

constexpr linetester::Texts said("SequenceDialog");

QString fromView(std::string_view text) {
    // A string_view need not end in a zero, so the size has to go along.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

class SequenceDialog : public QDialog {
public:
    explicit SequenceDialog(TForm1* form);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void addFields(QFormLayout* fields);
    void presetChosen(int index);
    void runOrStop();
    void run();
    void finished(bool stopped);
    void showRunning(bool running);

    // Also the parent, which owns this dialog; not to be deleted here.
    TForm1* form_;
    QComboBox* presets_ = nullptr;
    QLineEdit* steps_ = nullptr;
    QLabel* note_ = nullptr;
    QPlainTextEdit* results_ = nullptr;
    QPushButton* run_ = nullptr;
    // Changed only through showRunning, which keeps the button and the fields in step with it.
    bool running_ = false;
    // Set when closing is asked for during a run, and acted on in finished.
    bool closeWhenStopped_ = false;
};

SequenceDialog::SequenceDialog(TForm1* form) : QDialog(form), form_(form) {
    setObjectName(QStringLiteral("SequenceDialog"));
    setWindowTitle(said(QT_TRANSLATE_NOOP("SequenceDialog", "Sequence")));
    auto* fields = new QFormLayout;
    addFields(fields);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("SequenceNote"));
    note_->setWordWrap(true);
    results_ = new QPlainTextEdit(this);
    results_->setObjectName(QStringLiteral("SequenceResults"));
    results_->setReadOnly(true);
    results_->setAccessibleName(said(QT_TRANSLATE_NOOP("SequenceDialog", "Measured")));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    run_ = buttons->addButton(said(QT_TRANSLATE_NOOP("SequenceDialog", "Run")),
                              QDialogButtonBox::ActionRole);
    run_->setObjectName(QStringLiteral("SequenceRun"));
    // A button with ActionRole sets off neither accepted nor rejected of the box, so its click is
    // connected directly.
    connect(run_, &QPushButton::clicked, this, [this] { runOrStop(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(note_);
    layout->addWidget(results_);
    layout->addWidget(buttons);
    // Comes last because it writes to steps_ and note_. It is needed because filling the list does
    // not emit activated, which would leave the steps empty at first.
    presetChosen(0);
}

void SequenceDialog::addFields(QFormLayout* fields) {
    presets_ = new QComboBox(this);
    presets_->setObjectName(QStringLiteral("SequencePresets"));
    // Each item carries its steps as data, which presetChosen reads back by index.
    for (const linetester::SequencePreset& preset : linetester::sequencePresets())
        presets_->addItem(fromView(preset.name), fromView(preset.steps));
    steps_ = new QLineEdit(this);
    steps_->setObjectName(QStringLiteral("SequenceSteps"));
    steps_->setToolTip(said(QT_TRANSLATE_NOOP(
        "SequenceDialog",
        "Steps separated by |: D0/D1 DTR, R0/R1 RTS, U1,0 both at once, W0.1 or W100ms wait, "
        "B100ms a break, T0/T1 the break off/on, ?CTS=1/500ms wait for an input")));
    // activated also fires when the current preset is picked again, so that restores its steps
    // after an edit; currentIndexChanged would stay silent.
    connect(presets_, &QComboBox::activated, this, [this](int index) { presetChosen(index); });
    fields->addRow(said(QT_TRANSLATE_NOOP("SequenceDialog", "&Preset:")), presets_);
    fields->addRow(said(QT_TRANSLATE_NOOP("SequenceDialog", "&Steps:")), steps_);
}

void SequenceDialog::presetChosen(int index) {
    steps_->setText(presets_->itemData(index).toString());
    // On a local port the empty text also wipes a problem left from an earlier run.
    note_->setText(form_->PortIsRemote() ? linetester::remoteTimesWords() : QString());
}

void SequenceDialog::runOrStop() {
    // The button goes on saying Stop until finished is called.
    if (running_)
        form_->StopSequence();
    else
        run();
}

// Nothing runs until the whole text reads.
void SequenceDialog::run() {
    const std::string text = steps_->text().trimmed().toStdString();
    linetester::ParsedSequence parsed = linetester::parseSequence(text);
    // Cleared before the problem is looked at, so old measurements never stand beside a text that
    // was refused.
    results_->clear();
    if (parsed.problem) {
        note_->setText(linetester::sequenceProblemLine(*parsed.problem, false));
        steps_->setFocus();
        steps_->setSelection(int(parsed.problem->column) - 1, int(parsed.problem->text.size()));
        return;
    }
    note_->setText(form_->PortIsRemote() ? linetester::remoteTimesWords() : QString());
    // The form keeps the callbacks, which may outlive the dialog. The QPointer turns null when the
    // dialog is deleted, and the callbacks then do nothing.
    QPointer<SequenceDialog> self(this);
    const bool started = form_->RunSequence(
        std::move(parsed.steps),
        [self](const linetester::StepOutcome&, const QString& line) {
            if (self) self->results_->appendPlainText(line);
        },
        [self](bool stopped) {
            if (self) self->finished(stopped);
        });
    // running_ is still false here, so the dialog stays editable and Run can be tried again.
    if (!started) {
        note_->setText(said(QT_TRANSLATE_NOOP(
            "SequenceDialog", "COM1 is not open, or the wiring check or a pulse is running")));
        return;
    }
    // Relies on finished coming after RunSequence has returned: a call from inside it would be
    // overwritten here and leave the button on Stop.
    showRunning(true);
}

void SequenceDialog::finished(bool stopped) {
    results_->appendPlainText(
        stopped ? said(QT_TRANSLATE_NOOP("SequenceDialog", "Stopped; every output switched off."))
                : said(QT_TRANSLATE_NOOP("SequenceDialog", "Done; every output switched off.")));
    showRunning(false);
    // Must follow showRunning(false): with running_ still true, closeEvent would ignore the close
    // and ask for another stop.
    if (closeWhenStopped_) close();
}

void SequenceDialog::showRunning(bool running) {
    running_ = running;
    run_->setText(running ? said(QT_TRANSLATE_NOOP("SequenceDialog", "Stop"))
                          : said(QT_TRANSLATE_NOOP("SequenceDialog", "Run")));
    presets_->setEnabled(!running);
    // Read-only, not disabled, so the steps can still be selected and copied during the run.
    steps_->setReadOnly(running);
}

// Closing stops the steps; the dialog goes once they have ended and the
// close sequence has run.
void SequenceDialog::reject() {
    if (!running_) return QDialog::reject();
    // Set before the stop is asked for, so that finished sees it however soon it is called.
    closeWhenStopped_ = true;
    form_->StopSequence();
}

void SequenceDialog::closeEvent(QCloseEvent* event) {
    if (!running_) return QDialog::closeEvent(event);
    // The title bar's close button arrives here, Escape and Close in reject; handing over to
    // reject gives them one path.
    event->ignore();
    reject();
}

}  // namespace

void askForSequence(TForm1* form) {
    // Finds the dialog by the object name its constructor sets, so the two must match. One already
    // open comes forward with its text and results kept.
    if (auto* open = form->findChild<QDialog*>(QStringLiteral("SequenceDialog"))) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new SequenceDialog(form);
    // Once closed, the dialog is deleted, so the search above finds nothing and the next call
    // starts afresh.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
