#include "form1.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QShortcut>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "change_counters.h"
#include "change_log.h"
#include "change_log_dialog.h"
#include "change_log_tool.h"
#include "change_wake.h"
#include "line_rows.h"
#include "output_pulse.h"
#include "port.h"
#include "port_calls.h"
#include "port_choice.h"
#include "port_menu.h"
#include "port_watch.h"
#include "remote_port_dialog.h"
#include "sequence_worker.h"
#include "timeline_window.h"
#include "unreported_inputs.h"
#include "vcd_writer.h"
#include "window_caption.h"
#include "wiring_check_tool.h"

TForm1* Form1 = nullptr;

namespace {

using port::Line;
using Handler = void (TForm1::*)(TObject*);

struct ButtonPlace {
    const char* name;
    TButton* TForm1::*button;
    TBounds bounds;
    int tabOrder;
    Handler onClick;  // nullptr: the button only names its line
};

struct SquarePlace {
    const char* name;
    LineSquare* TForm1::*panel;
    TBounds bounds;
    int tabOrder;  // in the chain, though it takes no focus
};

struct CounterPlace {
    const char* name;
    TBounds bounds;
};

// A line's row of the window. An output's row: the button that switches it
// on ("DTR an"), its square, the button that switches it off ("DTR aus"). An
// input's row: a button that names it ("CTS") and does nothing, its square,
// and its change counter in the empty place right of the square, in the
// column of the "aus" buttons.
struct LineRow {
    Line line;
    ButtonPlace button;
    SquarePlace square;
    ButtonPlace offButton;  // outputs only
    CounterPlace counter;   // inputs only
    // Outputs only: the key that switches the line on and off, as gtkterm's
    // F7 and F8 do DTR and RTS; TXD takes the next key. Keys the window
    // does not use otherwise (Tab, Space, Return, Ctrl+O, the menu key).
    const char* toggleKey = nullptr;
};

// What follows an output's name on its buttons.
const char kOnCaption[] = " an";
const char kOffCaption[] = " aus";

// The window, row by row from the top, one row per line in the order of
// port::kLines. Below the last row is the status line, which takes no focus
// and so stays out of the tab order.
// clang-format off
constexpr LineRow kLineRows[] = {
    //          name        component          left top  w   h  tab  click
    {Line::Dtr, {"Button1",  &TForm1::Button1,  {57,  29, 61, 24},  0, &TForm1::Button1Click},
                {"Panel1",   &TForm1::Panel1,   {143, 29, 24, 24},  6},
                {"Button2",  &TForm1::Button2,  {189, 29, 60, 24},  1, &TForm1::Button2Click}, {},
                "F7"},
    {Line::Rts, {"Button3",  &TForm1::Button3,  {57,  68, 61, 24},  2, &TForm1::Button3Click},
                {"Panel2",   &TForm1::Panel2,   {143, 68, 24, 24},  7},
                {"Button4",  &TForm1::Button4,  {189, 68, 60, 24},  3, &TForm1::Button4Click}, {},
                "F8"},
    {Line::Txd, {"Button5",  &TForm1::Button5,  {57, 107, 61, 24},  4, &TForm1::Button5Click},
                {"Panel3",   &TForm1::Panel3,   {143,107, 24, 24},  8},
                {"Button6",  &TForm1::Button6,  {189,107, 60, 24},  5, &TForm1::Button6Click}, {},
                "F9"},
    {Line::Cts, {"Button7",  &TForm1::Button7,  {57, 179, 61, 24}, 13, nullptr},
                {"Panel4",   &TForm1::Panel4,   {143,179, 24, 24},  9},
                {}, {"Counter4", {189, 179, 60, 24}}},
    {Line::Dcd, {"Button8",  &TForm1::Button8,  {57, 218, 61, 24}, 14, nullptr},
                {"Panel5",   &TForm1::Panel5,   {143,217, 24, 24}, 12},
                {}, {"Counter5", {189, 217, 60, 24}}},
    {Line::Dsr, {"Button9",  &TForm1::Button9,  {57, 257, 61, 24}, 15, nullptr},
                {"Panel6",   &TForm1::Panel6,   {143,256, 24, 24}, 10},
                {}, {"Counter6", {189, 256, 60, 24}}},
    {Line::Ri,  {"Button10", &TForm1::Button10, {57, 296, 61, 24}, 16, nullptr},
                {"Panel7",   &TForm1::Panel7,   {143,296, 24, 24}, 11},
                {}, {"Counter7", {189, 296, 60, 24}}},
};
// clang-format on

// One row per line, in the order of the lines' numbers, each with the parts
// of its direction.
static_assert([] {
    if (std::size(kLineRows) != port::kLines.size()) return false;
    for (std::size_t i = 0; i < std::size(kLineRows); ++i) {
        const LineRow& row = kLineRows[i];
        if (row.line != port::kLines[i].line || !row.button.name || !row.square.name ||
            (row.offButton.name != nullptr) != port::isOutput(row.line) ||
            (row.counter.name != nullptr) != port::isInput(row.line) ||
            (row.toggleKey != nullptr) != port::isOutput(row.line))
            return false;
    }
    return true;
}());

struct LabelLayout {
    const char* name;
    StatusLine* TForm1::*label;
    TBounds bounds;
    Handler onClick;
};

// clang-format off
const LabelLayout kLabels[] = {
    // name      component         left top  w    h   click
    {"Label1", &TForm1::Label1, {4,  326, 311, 42}, &TForm1::Label1Click},
};
// clang-format on

struct FormLayout {
    const char* caption;
    TBounds bounds;  // frame included
    TColor color;
    const char* fontFamily;
    int fontHeight;     // negative: pixels
    int timerInterval;  // milliseconds
    const char* portMenuShortcut;
};

const FormLayout kForm = {
    linetester::kWindowCaption, {226, 156, 319, 396}, clBtnFace, "MS Sans Serif", -11, 1, "Ctrl+O"};

// The status line's width follows the window's, with this margin on either
// side; its height fills the band below the RI row, up to its bounds (three
// lines).
constexpr int kLabelMargin = 4;
constexpr int kLabelBottomMargin = 2;

// The smallest window in which every control shows whole: the rows out to
// their right end with the status line's margin beyond it, and the status
// line's three lines under them.
QSize minimumClientSize() {
    int right = 0;
    for (const LineRow& row : kLineRows)
        for (const TBounds& bounds :
             {row.button.bounds, row.square.bounds, row.offButton.bounds, row.counter.bounds})
            right = std::max(right, bounds.Left + bounds.Width);
    const TBounds& label = kLabels[0].bounds;
    return {right + kLabelMargin, label.Top + label.Height + kLabelBottomMargin};
}

// How long after the wiring check its last switches count as settled, the
// way an opening's do (PortWatch::kOpeningSettles).
constexpr auto kCheckSettles = std::chrono::milliseconds(100);

using TabOrder = std::vector<std::pair<int, QWidget*>>;

// Tab walks the controls in their tab order; the panels are in the chain but
// take no focus, so Tab passes over them.
void chainTabOrder(TabOrder controls) {
    std::sort(controls.begin(), controls.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = controls.begin(); std::next(it) != controls.end(); ++it)
        QWidget::setTabOrder(it->second, std::next(it)->second);
}

void addButton(TForm1* form, const ButtonPlace& place, const QString& caption, TabOrder& tabOrder) {
    auto* button = new TButton(form, place.bounds, caption);
    button->setObjectName(QLatin1String(place.name));
    if (place.onClick)
        button->OnClick = [form, handler = place.onClick](TObject* sender) {
            (form->*handler)(sender);
        };
    form->*place.button = button;
    tabOrder.emplace_back(place.tabOrder, button);
}

// An output's key switches its line to the other level, as its buttons
// would; while the buttons wait (the wiring check), so does the key. The
// captions stay German; the tool tips say in the user's language what "an"
// and "aus" do, and name the key.
void addToggleKey(TForm1* form, const LineRow& row) {
    const QKeySequence key(QString::fromLatin1(row.toggleKey));
    const QString name = lineName(row.line);
    const QString keyName = key.toString(QKeySequence::NativeText);
    TButton* on = form->*row.button.button;
    TButton* off = form->*row.offButton.button;
    const QString pulse =
        row.line == Line::Txd
            ? TForm1::tr(
                  "Shift+click: a break for the pulse width, or TXD off for that long "
                  "while the break is held; right-click to change the width")
            : TForm1::tr(
                  "Shift+click: a pulse of %1 for the pulse width, on and back off, or "
                  "off and back on while %1 is on; right-click to change the width")
                  .arg(name);
    on->setToolTip(
        TForm1::tr("\"an\": switch %1 on (%2 switches %1 on and off)").arg(name, keyName) +
        QLatin1Char('\n') + pulse);
    off->setToolTip(
        TForm1::tr("\"aus\": switch %1 off (%2 switches %1 on and off)").arg(name, keyName) +
        QLatin1Char('\n') + pulse);
    auto* shortcut = new QShortcut(key, form);
    QObject::connect(shortcut, &QShortcut::activated, form, [form, line = row.line, on] {
        if (on->isEnabled()) form->ToggleOutput(line);
    });
}

// Every row's buttons, then every row's square: the order in which a screen
// reader meets them.
void addLineRows(TForm1* form) {
    TabOrder tabOrder;
    for (const LineRow& row : kLineRows) {
        const QString name = lineName(row.line);
        if (port::isInput(row.line)) {
            addButton(form, row.button, name, tabOrder);
            continue;
        }
        addButton(form, row.button, name + QLatin1String(kOnCaption), tabOrder);
        addButton(form, row.offButton, name + QLatin1String(kOffCaption), tabOrder);
        addToggleKey(form, row);
    }
    for (const LineRow& row : kLineRows) {
        auto* square = new LineSquare(form, row.square.bounds);
        square->setObjectName(QLatin1String(row.square.name));
        square->SetLineName(lineName(row.line));
        form->*row.square.panel = square;
        tabOrder.emplace_back(row.square.tabOrder, square);
    }
    chainTabOrder(std::move(tabOrder));
}

void addLabels(TForm1* form) {
    for (const LabelLayout& row : kLabels) {
        auto* label = new StatusLine(form, row.bounds);
        label->setObjectName(QLatin1String(row.name));
        label->OnClick = [form, handler = row.onClick](TObject* sender) {
            (form->*handler)(sender);
        };
        form->*row.label = label;
    }
}

// The rows' widgets, for the rows at work and for the counters.
std::vector<LineRows::Row> lineRows(const TForm1* form) {
    std::vector<LineRows::Row> rows;
    for (const LineRow& row : kLineRows)
        rows.push_back({row.line, form->*row.button.button,
                        row.offButton.button ? form->*row.offButton.button : nullptr,
                        form->*row.square.panel});
    return rows;
}

std::vector<ChangeCounters::Row> counterRows(const TForm1* form) {
    std::vector<ChangeCounters::Row> rows;
    for (const LineRow& row : kLineRows)
        if (port::isInput(row.line))
            rows.push_back(
                {row.line, row.counter.name, row.counter.bounds, form->*row.square.panel});
    return rows;
}

}  // namespace

TForm1::TForm1() : TForm1(nullptr) {}

TForm1::TForm1(std::unique_ptr<linetester::ChangeLog> changeLog,
               std::unique_ptr<linetester::VcdFile> vcd)
    : changeLog_(std::make_unique<ChangeLogTool>(std::move(changeLog), std::move(vcd))) {
    setWindowTitle(QString::fromUtf8(kForm.caption));
    setMinimumSize(minimumClientSize());
    SetBounds(kForm.bounds);
    SetColor(kForm.color);
    SetFont(QString::fromLatin1(kForm.fontFamily), kForm.fontHeight);

    addLineRows(this);
    addLabels(this);
    Label1->SetDescription(tr("Opens the port menu: click here or press %1")
                               .arg(QKeySequence(QString::fromLatin1(kForm.portMenuShortcut))
                                        .toString(QKeySequence::NativeText)));
    rows_ = std::make_unique<LineRows>(lineRows(this));
    counters_ = std::make_unique<ChangeCounters>(this, counterRows(this));
    watch_ = std::make_unique<PortWatch>(*changeLog_, watchListener());
    wiringCheck_ = std::make_unique<WiringCheckTool>(
        this, [this](Line output) { return rows_->commanded(output); },
        [this](bool running) { wiringCheckRunning(running); });
    pulse_ = std::make_unique<OutputPulse>();
    sequences_ = new SequenceWorker(this, [this] { takeChanges(); });

    auto* portShortcut =
        new QShortcut(QKeySequence(QString::fromLatin1(kForm.portMenuShortcut)), this);
    connect(portShortcut, &QShortcut::activated, this, [this] { Label1Click(Label1); });

    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetInterval(kForm.timerInterval);
    Timer1->OnTimer = [this](TObject* sender) {
        changeWake_->rearm();
        Timer1Timer(sender);
    };
    changeWake_ = new ChangeWake(this, [this] { Timer1Timer(Timer1); });

    OnCreate = [this](TObject* sender) { FormCreate(sender); };
    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
    OnContextPopup = [this](TObject* sender, const QPoint& where) {
        FormContextPopup(sender, where);
    };
}

// The steps' calls need the watch: they end before it goes.
TForm1::~TForm1() {
    delete sequences_;
    sequences_ = nullptr;
}

// The counters, a running sequence and the timeline take every change the
// tick takes; the timeline appends it to its history and draws later, at
// the screen's rate.
PortWatch::Listener TForm1::watchListener() {
    return PortWatch::Listener{.changed =
                                   [this](const port_change& change) {
                                       counters_->Note(change);
                                       if (sequences_) sequences_->noteChange(change);
                                       if (timeline_) timeline_->note(change);
                                   },
                               .openingStarts = [this] { counters_->Hold(); },
                               .openingSettled = [this] { counters_->Reset(); },
                               .checking = [this] { return wiringCheck_->running(); },
                               .opened =
                                   [this](const linetester::VcdStart& start) {
                                       if (timeline_) timeline_->portOpened(start);
                                   },
                               .closed =
                                   [this] {
                                       if (timeline_) timeline_->portClosed();
                                   }};
}

void TForm1::FormCreate(TObject*) {
    OpenPortWithOutputsOff();
    rows_->forgetCommanded();
    watch_->noteState(PORTSTATE());
}

void TForm1::FormClose(TObject*, TCloseAction&) { leavePort(); }

// The close sequence with its rows in the log (port_watch.h). The wiring
// check's next step waits until the rows are written: it must not switch an
// output between the close sequence and the "closed" row.
// A sequence or pulse still running stops first: nothing of it may switch
// the port after its close sequence, nor the next port.
void TForm1::leavePort() {
    closing_ = true;
    sequences_->stopAndWait();
    closing_ = false;
    wiringCheck_->hold(true);
    if (!watch_->leavePort()) portStateShown_ = false;
    wiringCheck_->hold(false);
}

void TForm1::Button1Click(TObject*) {
    if (!pulseInstead(Line::Dtr)) switchOutput(Line::Dtr, true);
}
void TForm1::Button2Click(TObject*) {
    if (!pulseInstead(Line::Dtr)) switchOutput(Line::Dtr, false);
}
void TForm1::Button3Click(TObject*) {
    if (!pulseInstead(Line::Rts)) switchOutput(Line::Rts, true);
}
void TForm1::Button4Click(TObject*) {
    if (!pulseInstead(Line::Rts)) switchOutput(Line::Rts, false);
}
void TForm1::Button5Click(TObject*) {
    if (!pulseInstead(Line::Txd)) switchOutput(Line::Txd, true);
}
void TForm1::Button6Click(TObject*) {
    if (!pulseInstead(Line::Txd)) switchOutput(Line::Txd, false);
}

// Shift held with the click: the line's pulse in place of the switch.
bool TForm1::pulseInstead(Line output) {
    if (!(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)) return false;
    PulseOutput(output);
    return true;
}

void TForm1::ToggleOutput(Line output) { switchOutput(output, !rows_->commanded(output)); }

// The state as the last tick saw it: a tick is at most a millisecond old.
void TForm1::switchOutput(Line output, bool on) {
    if (rows_->switchOutput(output, on, watch_->portOpen())) refreshStatus();
}

// While the wiring check switches the outputs, their buttons wait, and what
// it changes stays out of the counters until its last switch has settled.
// The status line says the check runs, since the greyed buttons alone do not.
void TForm1::wiringCheckRunning(bool running) {
    if (running) {
        counters_->LeaveOut();
        rows_->holdOutputButtons(true);
        refreshStatus();
        return;
    }
    QTimer::singleShot(kCheckSettles, this, [this] {
        takeChanges();
        counters_->Count();
        rows_->holdOutputButtons(false);
        refreshStatus();
    });
}

// A tick reads the lines, then the port's state and what changed; a waiting
// switch that has reached its line takes its sentence off the status line.
void TForm1::Timer1Timer(TObject*) {
    rows_->showInputs();
    if (rows_->showOutputs(watch_->portOpen())) portStateShown_ = false;
    showPortState();
    takeChanges();
    watch_->settleOpening(rows_->outputsAsCommanded());
    counters_->Refresh();
}

// A log that has just stopped is said in the status line at the next tick.
void TForm1::takeChanges() {
    if (!watch_->takeChanges()) portStateShown_ = false;
}

// PORTSERIAL is a cheap number; the text is fetched and laid out only when it
// has changed, so a steady port costs the tick one call here.
void TForm1::showPortState() {
    const std::uint32_t serial = PORTSERIAL();
    if (portStateShown_ && serial == shownSerial_) return;
    shownSerial_ = serial;
    portStateShown_ = true;
    watch_->noteState(PORTSTATE());
    counters_->MarkStale();
    markUnreportedInputs([this](Line input) { return rows_->squareOf(input); });
    const QString text = QString::fromStdString(portText());
    Label1->SetCaption(statusText(text, false), statusText(text, true));
}

void TForm1::refreshStatus() {
    portStateShown_ = false;
    showPortState();
}

// The port's own text, then what waits for the port, the log, and while the
// port is not open what to do about it; compact: the waiting switches and
// what to do said briefly, for a text too long for the status line's three
// lines (the status line then shortens the paths, and cuts only last).
QString TForm1::statusText(const QString& portWords, bool compact) const {
    QStringList parts{portWords};
    if (wiringCheck_ && WiringCheckRunning()) parts << tr("checking the wiring…");
    parts << pulseWords_;
    if (compact)
        parts << rows_->waitingSummary();
    else
        parts << rows_->waitingSentences();
    // A remembered choice that could not be read is said once the window shows.
    parts << rememberedPortProblem();
    if (!changeLog_->problem().isEmpty())
        parts << changeLog_->problem();
    else if (ChangeLogRunning())
        parts << tr("logging to %1").arg(changeLog_->name());
    const QString shortcut = QKeySequence(QString::fromLatin1(kForm.portMenuShortcut))
                                 .toString(QKeySequence::NativeText);
    if (!watch_->portOpen() && watch_->state() != PORT_OPENING)
        parts << (compact ? tr("%1: choose a port").arg(shortcut)
                          : tr("click here or press %1 to choose a port").arg(shortcut));
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

void TForm1::resizeEvent(QResizeEvent* event) {
    TForm::resizeEvent(event);
    if (!Label1) return;
    const TBounds& bounds = kLabels[0].bounds;
    const int height =
        std::clamp(event->size().height() - bounds.Top - kLabelBottomMargin, 0, bounds.Height);
    Label1->setGeometry(kLabelMargin, bounds.Top,
                        std::max(event->size().width() - 2 * kLabelMargin, 0), height);
}

void TForm1::Label1Click(TObject*) {
    PopupPortMenu(Label1->mapToGlobal(QPoint(0, Label1->height())));
}

void TForm1::FormContextPopup(TObject*, const QPoint& where) { PopupPortMenu(where); }

// A right click on an output's buttons: the menu starts with that line's
// pulse. The menu key still gives the port menu alone, as every other way in.
void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    const std::optional<Line> output =
        event->reason() == QContextMenuEvent::Mouse ? outputAt(event->globalPos()) : std::nullopt;
    if (!output) return TForm::contextMenuEvent(event);
    std::vector<MenuEntry> entries = pulseEntries(*output);
    for (MenuEntry& entry : MenuEntries()) entries.push_back(std::move(entry));
    popupMenu(this, event->globalPos(), entries);
    event->accept();
}

std::optional<Line> TForm1::outputAt(const QPoint& where) const {
    const QWidget* under = childAt(mapFromGlobal(where));
    for (const LineRow& row : kLineRows)
        if (port::isOutput(row.line) &&
            (under == this->*row.button.button || under == this->*row.offButton.button))
            return row.line;
    return std::nullopt;
}

void TForm1::PopupPortMenu(const QPoint& where) { popupMenu(this, where, MenuEntries()); }

void TForm1::AskForDevice() {
    askForDevice(this, [this](const QByteArray& device) { ChoosePort(device); });
}

void TForm1::AskForRemotePort() {
    askForRemotePort(this, [this](const QByteArray& device) { ChoosePort(device); });
}

void TForm1::ChooseLoopback() { ChoosePort(loopbackDevice()); }

void TForm1::ChoosePort(const QByteArray& device) {
    leavePort();
    openPortOn(device);
    // The new port starts with every output off, as the window then shows.
    forgetCommanded();
    watch_->portReplaced();
    refreshStatus();
}

void TForm1::ReopenPort() {
    const std::vector<std::pair<Line, bool>> waiting = rows_->waiting();
    leavePort();
    OpenPortWithOutputsOff();
    forgetCommanded();
    watch_->portReplaced();
    refreshStatus();
    // A switch made while the port was not open, made now.
    for (const auto& [output, on] : waiting) switchOutput(output, on);
}

void TForm1::ClosePort() {
    leavePort();
    CLOSECOM();
    forgetCommanded();
    refreshStatus();
}

void TForm1::forgetCommanded() {
    rows_->forgetCommanded();
    watch_->forgetOpening();
}

void TForm1::ResetChanges() { counters_->Reset(); }

void TForm1::ShowTimeline() {
    if (!timeline_) {
        // What the tick has not taken yet belongs to the time before.
        takeChanges();
        timeline_ = new TimelineWindow(this);
        timeline_->start(firstReadingOf(currentPortDevice().toStdString(), {}), watch_->portOpen());
    }
    timeline_->show();
    timeline_->raise();
    timeline_->activateWindow();
}

void TForm1::ToggleChangeLog() {
    if (ChangeLogRunning())
        StopChangeLog();
    else
        AskForChangeLog();
}

void TForm1::AskForChangeLog() {
    askForChangeLogFile(this, [this](const QString& path) { StartChangeLogTo(path); });
}

bool TForm1::StartChangeLogTo(const QString& path) {
    const bool started = watch_->startLog(path);
    refreshStatus();
    return started;
}

void TForm1::StopChangeLog() {
    changeLog_->stop();
    refreshStatus();
}

bool TForm1::ChangeLogRunning() const { return changeLog_->running(); }

void TForm1::AskForWiringCheck() { wiringCheck_->ask(); }

void TForm1::RunWiringCheck() { wiringCheck_->run(); }

bool TForm1::WiringCheckRunning() const { return wiringCheck_->running(); }
