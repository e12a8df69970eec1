#include "form1.h"

#include <QShortcut>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "change_counters.h"
#include "change_log.h"
#include "change_log_tool.h"
#include "port.h"
#include "port_calls.h"
#include "port_menu.h"
#include "unreported_inputs.h"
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
    TPanel* TForm1::*panel;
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
                {"Button2",  &TForm1::Button2,  {189, 29, 60, 24},  1, &TForm1::Button2Click}, {}},
    {Line::Rts, {"Button3",  &TForm1::Button3,  {57,  68, 61, 24},  2, &TForm1::Button3Click},
                {"Panel2",   &TForm1::Panel2,   {143, 68, 24, 24},  7},
                {"Button4",  &TForm1::Button4,  {189, 68, 60, 24},  3, &TForm1::Button4Click}, {}},
    {Line::Txd, {"Button5",  &TForm1::Button5,  {57, 107, 61, 24},  4, &TForm1::Button5Click},
                {"Panel3",   &TForm1::Panel3,   {143,107, 24, 24},  8},
                {"Button6",  &TForm1::Button6,  {189,107, 60, 24},  5, &TForm1::Button6Click}, {}},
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
            (row.counter.name != nullptr) != port::isInput(row.line))
            return false;
    }
    return true;
}());

const LineRow& rowOf(Line line) {
    return kLineRows[static_cast<std::size_t>(port::numberOf(line) - PORT_DTR)];
}

TPanel* squareOf(const TForm1* form, Line line) { return form->*rowOf(line).square.panel; }

struct LabelLayout {
    const char* name;
    TLabel* TForm1::*label;
    TBounds bounds;
    Handler onClick;
};

// clang-format off
const LabelLayout kLabels[] = {
    // name      component         left top  w    h   click
    {"Label1", &TForm1::Label1, {8,  330, 295, 20}, &TForm1::Label1Click},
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

// How long the close sequence waits for its switches to reach the lines, so
// that the change log has them.
constexpr auto kCloseLogWait = std::chrono::milliseconds(200);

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
    }
    for (const LineRow& row : kLineRows) {
        auto* square = new TPanel(form, row.square.bounds);
        square->setObjectName(QLatin1String(row.square.name));
        square->SetLineName(lineName(row.line));
        form->*row.square.panel = square;
        tabOrder.emplace_back(row.square.tabOrder, square);
    }
    chainTabOrder(std::move(tabOrder));
}

void addLabels(TForm1* form) {
    for (const LabelLayout& row : kLabels) {
        auto* label = new TLabel(form, row.bounds);
        label->setObjectName(QLatin1String(row.name));
        label->OnClick = [form, handler = row.onClick](TObject* sender) {
            (form->*handler)(sender);
        };
        form->*row.label = label;
    }
}

std::vector<ChangeCounters::Row> counterRows(const TForm1* form) {
    std::vector<ChangeCounters::Row> rows;
    for (const LineRow& row : kLineRows)
        if (port::isInput(row.line))
            rows.push_back(
                {row.line, row.counter.name, row.counter.bounds, squareOf(form, row.line)});
    return rows;
}

void showLevel(std::int32_t level, TPanel* indicator) {
    indicator->SetColor(level == 1 ? clLime : clBtnFace);
}

}  // namespace

TForm1::TForm1() : TForm1(nullptr) {}

TForm1::TForm1(std::unique_ptr<linetester::ChangeLog> changeLog)
    : changeLog_(std::make_unique<ChangeLogTool>(std::move(changeLog))),
      wiringCheck_(std::make_unique<WiringCheckTool>(
          this, [this](Line output) { return commanded_[port::outputIndex(output)]; },
          [this](bool running) { holdOutputButtons(running); })) {
    setWindowTitle(QString::fromUtf8(kForm.caption));
    SetBounds(kForm.bounds);
    SetColor(kForm.color);
    SetFont(QString::fromLatin1(kForm.fontFamily), kForm.fontHeight);

    addLineRows(this);
    addLabels(this);
    counters_ = std::make_unique<ChangeCounters>(this, counterRows(this));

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
           std::any_of(port::kOutputs.begin(), port::kOutputs.end(),
                       [](Line output) { return levelOf(output) != 0; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    takeChanges();
}

void TForm1::Button1Click(TObject*) { switchOutput(Line::Dtr, true); }
void TForm1::Button2Click(TObject*) { switchOutput(Line::Dtr, false); }
void TForm1::Button3Click(TObject*) { switchOutput(Line::Rts, true); }
void TForm1::Button4Click(TObject*) { switchOutput(Line::Rts, false); }
void TForm1::Button5Click(TObject*) { switchOutput(Line::Txd, true); }
void TForm1::Button6Click(TObject*) { switchOutput(Line::Txd, false); }

// The square goes green only once the switch has reached the line; until a
// tick sees it there, or when it never gets there, it stays inactive.
void TForm1::switchOutput(Line output, bool on) {
    commanded_[port::outputIndex(output)] = on;
    setOutput(output, on);
    showLevel(levelOf(output), squareOf(this, output));
}

// While the wiring check switches the outputs, their buttons wait.
void TForm1::holdOutputButtons(bool hold) {
    for (const LineRow& row : kLineRows)
        if (port::isOutput(row.line)) {
            (this->*row.button.button)->setEnabled(!hold);
            (this->*row.offButton.button)->setEnabled(!hold);
        }
}

// A tick reads the inputs, then what the outputs really are, so a switch that
// reaches its line late, or never, shows as it is.
void TForm1::Timer1Timer(TObject*) {
    for (const Line input : port::kInputs) showLevel(readInput(input), squareOf(this, input));
    for (const Line output : port::kOutputs) showLevel(levelOf(output), squareOf(this, output));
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
    markUnreportedInputs([this](Line input) { return squareOf(this, input); });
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
    // The new port starts with every output off, as the window then shows.
    commanded_.fill(false);
    for (const Line output : port::kOutputs) squareOf(this, output)->SetColor(clBtnFace);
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
