#include "form1.h"

#include <QShortcut>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <thread>
#include <vector>

#include "change_counters.h"
#include "change_log.h"
#include "change_log_tool.h"
#include "port.h"
#include "port_calls.h"
#include "port_menu.h"
#include "port_sequences.h"
#include "window_caption.h"
#include "wiring_check_tool.h"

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

void showLevel(std::int32_t level, TPanel* indicator) {
    indicator->SetColor(level == 1 ? clLime : clBtnFace);
}

// The square goes green only once the switch has reached the line; until a
// tick sees it there, or when it never gets there, it stays inactive.
void switchOutput(const OutputRow& row, int level, TForm1* form, std::array<bool, 3>& commanded) {
    commanded[std::size_t(&row - kOutputs)] = level == 1;
    row.switchLine(level);
    showLevel(LEVEL(row.line), form->*row.panel);
}

}  // namespace

TForm1::TForm1() : TForm1(nullptr) {}

TForm1::TForm1(std::unique_ptr<linetester::ChangeLog> changeLog)
    : changeLog_(std::make_unique<ChangeLogTool>(std::move(changeLog))),
      wiringCheck_(std::make_unique<WiringCheckTool>(
          this, [this](port::Line output) { return commanded_[port::outputIndex(output)]; },
          [this](bool running) {
              for (TButton* button : {Button1, Button2, Button3, Button4, Button5, Button6})
                  button->setEnabled(!running);
          })) {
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
    OpenPortWithOutputsOff();
    commanded_.fill(false);
}

void TForm1::FormClose(TObject*, TCloseAction&) {
    LeaveOutputsOff();
    if (!changeLog_->kept()) return;
    // The close sequence belongs in the log: its switches are made on the
    // library's thread, so they are waited for, briefly.
    const auto until = std::chrono::steady_clock::now() + kCloseLogWait;
    while (std::chrono::steady_clock::now() < until && PORTSTATE() == PORT_OPEN &&
           std::any_of(std::begin(kOutputs), std::end(kOutputs),
                       [](const OutputRow& row) { return LEVEL(row.line) != 0; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    takeChanges();
}

void TForm1::Button1Click(TObject*) { switchOutput(kOutputs[0], 1, this, commanded_); }
void TForm1::Button2Click(TObject*) { switchOutput(kOutputs[0], 0, this, commanded_); }
void TForm1::Button3Click(TObject*) { switchOutput(kOutputs[1], 1, this, commanded_); }
void TForm1::Button4Click(TObject*) { switchOutput(kOutputs[1], 0, this, commanded_); }
void TForm1::Button5Click(TObject*) { switchOutput(kOutputs[2], 1, this, commanded_); }
void TForm1::Button6Click(TObject*) { switchOutput(kOutputs[2], 0, this, commanded_); }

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
        // A log that has just stopped is said in the status line at the next
        // tick.
        if (!changeLog_->write(change)) portStateShown_ = false;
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
    const QString& problem = changeLog_->problem();
    Label1->SetCaption(problem.isEmpty() ? text : text + QStringLiteral(" · ") + problem);
}

void TForm1::Label1Click(TObject*) {
    PopupPortMenu(Label1->mapToGlobal(QPoint(0, Label1->height())));
}

void TForm1::FormContextPopup(TObject*, const QPoint& where) { PopupPortMenu(where, true); }

void TForm1::PopupPortMenu(const QPoint& where, bool withTools) {
    popupPortMenu(
        this, where, [this](const QByteArray& device) { ChoosePort(device); },
        withTools ? menuTools() : std::vector<MenuTool>());
}

// The tools below the ports in the window's context menu.
std::vector<MenuTool> TForm1::menuTools() {
    std::vector<MenuTool> tools;
    tools.push_back({QStringLiteral("Reset change counters"), true, [this] { ResetChanges(); }});
    if (ChangeLogRunning())
        tools.push_back({QStringLiteral("Stop change log"), true, [this] { StopChangeLog(); }});
    else
        tools.push_back({QStringLiteral("Start change log…"), true, [this] { AskForChangeLog(); }});
    tools.push_back(
        {QStringLiteral("Check wiring…"), !WiringCheckRunning(), [this] { AskForWiringCheck(); }});
    return tools;
}

void TForm1::AskForDevice() {
    askForDevice(this, [this](const QByteArray& device) { ChoosePort(device); });
}

void TForm1::ChoosePort(const QByteArray& device) {
    openPortOn(device);
    for (const OutputRow& row : kOutputs) (this->*row.panel)->SetColor(clBtnFace);
    showPortState();
}

void TForm1::ResetChanges() { counters_->Reset(); }

void TForm1::AskForChangeLog() {
    ChangeLogTool::askForFile(this, [this](const QString& path) { StartChangeLogTo(path); });
}

bool TForm1::StartChangeLogTo(const QString& path) {
    const bool started = changeLog_->startTo(path);
    portStateShown_ = false;
    showPortState();
    return started;
}

void TForm1::StopChangeLog() {
    changeLog_->stop();
    portStateShown_ = false;
    showPortState();
}

bool TForm1::ChangeLogRunning() const { return changeLog_->running(); }

void TForm1::AskForWiringCheck() { wiringCheck_->ask(); }

void TForm1::RunWiringCheck() { wiringCheck_->run(); }

bool TForm1::WiringCheckRunning() const { return wiringCheck_->running(); }
