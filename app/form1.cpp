#include "form1.h"

#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "change_counters.h"
#include "change_log.h"
#include "messages.h"
#include "monotonic_now.h"
#include "port.h"
#include "port_calls.h"
#include "port_choice.h"
#include "port_listing.h"
#include "window_caption.h"
#include "wiring_check.h"
#include "wiring_on_port.h"

TForm1* Form1 = nullptr;

namespace {

using Handler = void (TForm1::*)(TObject*);

struct ButtonLayout {
    const char* name;
    TButton* TForm1::*button;
    TBounds bounds;
    const char* caption;
    int tabOrder;
    Handler onClick;  // nullptr: the button only labels its row
};

struct PanelLayout {
    const char* name;
    TPanel* TForm1::*panel;
    TBounds bounds;
    int tabOrder;
    const char* line;  // what the square shows, told to screen readers
};

// The change counter of an input: in the empty place right of its square,
// in the column of the "aus" buttons.
struct CounterLayout {
    const char* name;
    std::int32_t line;
    const char* lineName;
    TBounds bounds;
    TPanel* TForm1::*square;
};

struct LabelLayout {
    const char* name;
    TLabel* TForm1::*label;
    TBounds bounds;
    Handler onClick;
};

// The window, row by row: on button, indicator, off button for each output;
// a name button and its indicator for each input; below the last row the
// status line, which takes no focus and so stays out of the tab order.
// clang-format off
const ButtonLayout kButtons[] = {
    // name        component          left top  w   h   caption    tab  click
    {"Button1",  &TForm1::Button1,  {57,  29, 61, 24}, "DTR an",   0, &TForm1::Button1Click},
    {"Button2",  &TForm1::Button2,  {189, 29, 60, 24}, "DTR aus",  1, &TForm1::Button2Click},
    {"Button3",  &TForm1::Button3,  {57,  68, 61, 24}, "RTS an",   2, &TForm1::Button3Click},
    {"Button4",  &TForm1::Button4,  {189, 68, 60, 24}, "RTS aus",  3, &TForm1::Button4Click},
    {"Button5",  &TForm1::Button5,  {57, 107, 61, 24}, "TXD an",   4, &TForm1::Button5Click},
    {"Button6",  &TForm1::Button6,  {189,107, 60, 24}, "TXD aus",  5, &TForm1::Button6Click},
    {"Button7",  &TForm1::Button7,  {57, 179, 61, 24}, "CTS",     13, nullptr},
    {"Button8",  &TForm1::Button8,  {57, 218, 61, 24}, "DCD",     14, nullptr},
    {"Button9",  &TForm1::Button9,  {57, 257, 61, 24}, "DSR",     15, nullptr},
    {"Button10", &TForm1::Button10, {57, 296, 61, 24}, "RI",      16, nullptr},
};

const PanelLayout kPanels[] = {
    // name      component         left top  w   h   tab  line
    {"Panel1", &TForm1::Panel1, {143,  29, 24, 24},  6, "DTR"},
    {"Panel2", &TForm1::Panel2, {143,  68, 24, 24},  7, "RTS"},
    {"Panel3", &TForm1::Panel3, {143, 107, 24, 24},  8, "TXD"},
    {"Panel4", &TForm1::Panel4, {143, 179, 24, 24},  9, "CTS"},
    {"Panel5", &TForm1::Panel5, {143, 217, 24, 24}, 12, "DCD"},
    {"Panel6", &TForm1::Panel6, {143, 256, 24, 24}, 10, "DSR"},
    {"Panel7", &TForm1::Panel7, {143, 296, 24, 24}, 11, "RI"},
};

const CounterLayout kCounters[] = {
    // name        line      name   left top  w   h   square
    {"Counter4", PORT_CTS, "CTS", {189, 179, 60, 24}, &TForm1::Panel4},
    {"Counter5", PORT_DCD, "DCD", {189, 217, 60, 24}, &TForm1::Panel5},
    {"Counter6", PORT_DSR, "DSR", {189, 256, 60, 24}, &TForm1::Panel6},
    {"Counter7", PORT_RI,  "RI",  {189, 296, 60, 24}, &TForm1::Panel7},
};

const LabelLayout kLabels[] = {
    // name      component         left top  w    h   click
    {"Label1", &TForm1::Label1, {8,  330, 295, 20}, &TForm1::Label1Click},
};

struct FormLayout {
    const char* caption;
    TBounds bounds;  // frame included
    TColor color;
    const char* fontFamily;
    int fontHeight;  // negative: pixels
    int timerInterval;  // milliseconds
    const char* portMenuShortcut;
};

const FormLayout kForm = {linetester::kWindowCaption, {226, 156, 319, 396}, clBtnFace,
                          "MS Sans Serif", -11, 1, "Ctrl+O"};

// What a tick reads, in this order: the inputs, then what the outputs really
// are, so a switch that reaches its line late, or never, shows as it is.
struct InputRow {
    std::int32_t (*read)();
    TPanel* TForm1::*panel;
};
const InputRow kInputs[] = {
    {CTS, &TForm1::Panel4}, {DCD, &TForm1::Panel5}, {DSR, &TForm1::Panel6}, {RI, &TForm1::Panel7},
};

struct OutputRow {
    void (*switchLine)(int);
    std::int32_t line;  // for LEVEL
    TPanel* TForm1::*panel;
};
const OutputRow kOutputs[] = {
    {DTR, PORT_DTR, &TForm1::Panel1}, {RTS, PORT_RTS, &TForm1::Panel2},
    {TXD, PORT_TXD, &TForm1::Panel3},
};
// clang-format on

const char kPortSettings[] = "COM1:9600,N,8,1";
const char kLoopback[] = "loopback";

// Set by the close sequence, cleared when a port is opened again.
bool outputsLeftOff = false;

// What the buttons last commanded, by kOutputs (DTR, RTS, TXD): the wiring
// check gives it back afterwards. The start sequence leaves all off.
bool commanded[3] = {false, false, false};

// The change log, when one is written.
std::unique_ptr<linetester::ChangeLog> changeLog;

// How long the close sequence waits for its switches to reach the lines, so
// that the change log has them.
constexpr auto kCloseLogWait = std::chrono::milliseconds(200);

// Tab walks the controls in their tab order; the panels are in the chain but
// take no focus, so Tab passes over them.
void chainTabOrder(std::vector<std::pair<int, QWidget*>> controls) {
    std::sort(controls.begin(), controls.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = controls.begin(); std::next(it) != controls.end(); ++it)
        QWidget::setTabOrder(it->second, std::next(it)->second);
}

// The start and the close sequence alike.
void switchOutputsOff() {
    RTS(0);
    DTR(0);
    TXD(0);
}

void showLevel(std::int32_t level, TPanel* indicator) {
    indicator->SetColor(level == 1 ? clLime : clBtnFace);
}

// The square goes green only once the switch has reached the line; until a
// tick sees it there, or when it never gets there, it stays inactive.
void switchOutput(const OutputRow& row, int level, TForm1* form) {
    commanded[&row - kOutputs] = level == 1;
    row.switchLine(level);
    showLevel(LEVEL(row.line), form->*row.panel);
}

}  // namespace

TForm1::TForm1() {
    setWindowTitle(QString::fromUtf8(kForm.caption));
    SetBounds(kForm.bounds);
    SetColor(kForm.color);
    SetFont(QString::fromLatin1(kForm.fontFamily), kForm.fontHeight);

    std::vector<std::pair<int, QWidget*>> tabOrder;
    for (const ButtonLayout& row : kButtons) {
        auto* button = new TButton(this, row.bounds, QString::fromUtf8(row.caption));
        button->setObjectName(QLatin1String(row.name));
        if (row.onClick)
            button->OnClick = [this, handler = row.onClick](TObject* sender) {
                (this->*handler)(sender);
            };
        this->*row.button = button;
        tabOrder.emplace_back(row.tabOrder, button);
    }
    for (const PanelLayout& row : kPanels) {
        auto* panel = new TPanel(this, row.bounds);
        panel->setObjectName(QLatin1String(row.name));
        panel->SetLineName(QLatin1String(row.line));
        this->*row.panel = panel;
        tabOrder.emplace_back(row.tabOrder, panel);
    }
    chainTabOrder(std::move(tabOrder));
    for (const LabelLayout& row : kLabels) {
        auto* label = new TLabel(this, row.bounds);
        label->setObjectName(QLatin1String(row.name));
        label->OnClick = [this, handler = row.onClick](TObject* sender) {
            (this->*handler)(sender);
        };
        this->*row.label = label;
    }

    std::vector<ChangeCounters::Row> counterRows;
    for (const CounterLayout& row : kCounters)
        counterRows.push_back({row.line, row.lineName, row.name, row.bounds, this->*row.square});
    counters_ = std::make_unique<ChangeCounters>(this, counterRows);

    auto* portShortcut =
        new QShortcut(QKeySequence(QString::fromLatin1(kForm.portMenuShortcut)), this);
    connect(portShortcut, &QShortcut::activated, this, [this] { Label1Click(Label1); });

    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetInterval(kForm.timerInterval);
    Timer1->OnTimer = [this](TObject* sender) { Timer1Timer(sender); };

    OnCreate = [this](TObject* sender) { FormCreate(sender); };
    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
    OnContextPopup = [this](TObject* sender, const QPoint& where) {
        FormContextPopup(sender, where);
    };
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject*) {
    OPENCOM(kPortSettings);
    switchOutputsOff();
    std::fill(std::begin(commanded), std::end(commanded), false);
    outputsLeftOff = false;
}

void TForm1::FormClose(TObject*, TCloseAction&) {
    switchOutputsOff();
    outputsLeftOff = true;
    if (!changeLog) return;
    // The close sequence belongs in the log: its switches are made on the
    // library's thread, so they are waited for, briefly.
    const auto until = std::chrono::steady_clock::now() + kCloseLogWait;
    while (std::chrono::steady_clock::now() < until && PORTSTATE() == PORT_OPEN &&
           std::any_of(std::begin(kOutputs), std::end(kOutputs),
                       [](const OutputRow& row) { return LEVEL(row.line) != 0; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    takeChanges();
}

void TForm1::Button1Click(TObject*) { switchOutput(kOutputs[0], 1, this); }
void TForm1::Button2Click(TObject*) { switchOutput(kOutputs[0], 0, this); }
void TForm1::Button3Click(TObject*) { switchOutput(kOutputs[1], 1, this); }
void TForm1::Button4Click(TObject*) { switchOutput(kOutputs[1], 0, this); }
void TForm1::Button5Click(TObject*) { switchOutput(kOutputs[2], 1, this); }
void TForm1::Button6Click(TObject*) { switchOutput(kOutputs[2], 0, this); }

void TForm1::Timer1Timer(TObject*) {
    for (const InputRow& row : kInputs) showLevel(row.read(), this->*row.panel);
    for (const OutputRow& row : kOutputs) showLevel(LEVEL(row.line), this->*row.panel);
    showPortState();
    takeChanges();
    counters_->Refresh();
}

// Every change the library queued: to the counters, which light for one the
// reads missed, and to the change log.
void TForm1::takeChanges() {
    for (port_change change{}; NEXTCHANGE(&change) == 1;) {
        counters_->Note(change);
        if (!changeLog || changeLog->stopped()) continue;
        if (changeLog->write(change)) continue;
        logProblem_ = QString::fromStdString(changeLog->error());
        tellUser(changeLog->error());
        portStateShown_ = false;  // the status line says it at the next tick
    }
}

// PORTSERIAL is a cheap number; the text is fetched and laid out only when it
// has changed, so a steady port costs the tick one call here.
void TForm1::showPortState() {
    const std::uint32_t serial = PORTSERIAL();
    if (portStateShown_ && serial == shownSerial_) return;
    shownSerial_ = serial;
    portStateShown_ = true;
    counters_->MarkStale();
    const QString text = QString::fromStdString(portText());
    Label1->SetCaption(logProblem_.isEmpty() ? text : text + QStringLiteral(" · ") + logProblem_);
}

void TForm1::Label1Click(TObject*) {
    PopupPortMenu(Label1->mapToGlobal(QPoint(0, Label1->height())));
}

void TForm1::FormContextPopup(TObject*, const QPoint& where) { PopupPortMenu(where, true); }

// Built afresh each time it opens, so an adapter plugged in a moment ago is
// there and one pulled out is gone.
void TForm1::PopupPortMenu(const QPoint& where, bool withTools) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PopupMenu1"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QByteArray current = currentPortDevice();
    const auto addChoice = [&](const QString& text, const QByteArray& device, bool inUse) {
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(inUse);
        connect(action, &QAction::triggered, this, [this, device] { ChoosePort(device); });
        return action;
    };

    const std::vector<port_info> ports = presentPorts();
    for (const port_info& port : ports) {
        QAction* action = addChoice(describePort(port), stableDeviceName(port),
                                    current == port.device || current == port.by_id);
        if (*port.by_id) action->setToolTip(QString::fromUtf8(port.by_id));
    }
    if (ports.empty()) menu->addAction(QStringLiteral("No serial port found"))->setEnabled(false);
    menu->addSeparator();
    addChoice(QStringLiteral("Simulated loopback plug"), kLoopback, current == kLoopback);
    connect(menu->addAction(QStringLiteral("Other device…")), &QAction::triggered, this,
            &TForm1::AskForDevice);
    if (withTools) {
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Reset change counters")), &QAction::triggered, this,
                &TForm1::ResetChanges);
        if (ChangeLogRunning())
            connect(menu->addAction(QStringLiteral("Stop change log")), &QAction::triggered, this,
                    &TForm1::StopChangeLog);
        else
            connect(menu->addAction(QStringLiteral("Start change log…")), &QAction::triggered, this,
                    &TForm1::AskForChangeLog);
        QAction* check = menu->addAction(QStringLiteral("Check wiring…"));
        check->setEnabled(!WiringCheckRunning());
        connect(check, &QAction::triggered, this, &TForm1::AskForWiringCheck);
    }
    menu->setToolTipsVisible(true);
    menu->popup(where);
}

void TForm1::AskForDevice() {
    auto* dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("OtherDeviceDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Other device"));
    dialog->setLabelText(
        QStringLiteral("Device to use as COM1, such as /dev/ttyUSB0 or loopback:"));
    const QByteArray current = currentPortDevice();
    dialog->setTextValue(current == kLoopback ? QStringLiteral("/dev/")
                                              : QFile::decodeName(current));
    connect(dialog, &QInputDialog::textValueSelected, this, [this](const QString& text) {
        const QString device = text.trimmed();
        if (!device.isEmpty()) ChoosePort(QFile::encodeName(device));
    });
    dialog->open();
}

void TForm1::ChoosePort(const QByteArray& device) {
    switchOutputsOff();
    usePortDevice(device);
    OPENCOM(kPortSettings);  // closes the port in use first
    switchOutputsOff();
    outputsLeftOff = false;
    for (const OutputRow& row : kOutputs) (this->*row.panel)->SetColor(clBtnFace);
    if (!rememberPortDevice(device))
        tellUser("cannot remember the port in " + rememberedPortFile().toLocal8Bit().toStdString());
    showPortState();
}

void TForm1::ResetChanges() { counters_->Reset(); }

void TForm1::AskForChangeLog() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Change log"), QString(),
                                   QStringLiteral("CSV files (*.csv);;All files (*)"));
    dialog->setObjectName(QStringLiteral("ChangeLogDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { StartChangeLogTo(path); });
    dialog->open();
}

bool TForm1::StartChangeLogTo(const QString& path) {
    std::string whyNot;
    auto log = linetester::ChangeLog::open(QFile::encodeName(path).toStdString(),
                                           linetester::monotonicNowNs(), &whyNot);
    logProblem_ = log ? QString() : QString::fromStdString(whyNot);
    if (!log) tellUser(whyNot);
    changeLog = std::move(log);
    portStateShown_ = false;
    showPortState();
    return changeLog != nullptr;
}

void TForm1::StopChangeLog() {
    changeLog.reset();
    logProblem_.clear();
    portStateShown_ = false;
    showPortState();
}

bool TForm1::ChangeLogRunning() const { return changeLog && !changeLog->stopped(); }

void TForm1::AskForWiringCheck() {
    auto* ask = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Check wiring"),
        QStringLiteral("The wiring check switches DTR, RTS and TXD on, one at a time, and "
                       "watches which inputs follow. Afterwards the outputs return to what "
                       "they were switched to.\n\nSwitch the outputs now?"),
        QMessageBox::Ok | QMessageBox::Cancel, this);
    ask->setObjectName(QStringLiteral("WiringConfirmation"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QMessageBox::accepted, this, &TForm1::RunWiringCheck);
    ask->open();
}

// Step by step from a timer, so the window goes on ticking meanwhile; the
// output buttons wait until it is over.
void TForm1::RunWiringCheck() {
    if (wiringCheck_) return;
    wiringPort_ = std::make_unique<LibraryWiringPort>();
    // The check restores RTS, DTR, TXD in that order; kOutputs is DTR, RTS, TXD.
    wiringCheck_ = std::make_unique<linetester::WiringCheck>(
        *wiringPort_, std::array<bool, 3>{commanded[1], commanded[0], commanded[2]});
    for (TButton* button : {Button1, Button2, Button3, Button4, Button5, Button6})
        button->setEnabled(false);
    stepWiringCheck();
}

void TForm1::stepWiringCheck() {
    if (const auto pause = wiringCheck_->step()) {
        QTimer::singleShot(*pause, this, &TForm1::stepWiringCheck);
        return;
    }
    for (TButton* button : {Button1, Button2, Button3, Button4, Button5, Button6})
        button->setEnabled(true);
    showWiringReport();
    wiringCheck_.reset();
    wiringPort_.reset();
}

void TForm1::showWiringReport() {
    const linetester::WiringReport& report = wiringCheck_->report();
    QString text;
    if (!report.error.empty()) {
        text = QStringLiteral("The wiring check stopped: ") + QString::fromStdString(report.error) +
               QStringLiteral("\n") + QString::fromStdString(portText());
    } else {
        text = QString::fromStdString(report.map());
        for (const std::string& line : report.verdict())
            text += QStringLiteral("\n") + QString::fromStdString(line);
    }
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Wiring"), text,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("WiringReport"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void UseChangeLog(std::unique_ptr<linetester::ChangeLog> log) { changeLog = std::move(log); }

const char* PortSettingsText() { return kPortSettings; }

extern "C" void LeaveOutputsOffAtExit() {
    if (outputsLeftOff) return;
    switchOutputsOff();
    outputsLeftOff = true;
}
