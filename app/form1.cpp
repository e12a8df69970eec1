#include "form1.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "port.h"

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

// The window, row by row: on button, indicator, off button for each output;
// a name button and its indicator for each input.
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

struct FormLayout {
    const char* caption;
    TBounds bounds;  // frame included
    TColor color;
    const char* fontFamily;
    int fontHeight;  // negative: pixels
    int timerInterval;  // milliseconds
};

const FormLayout kForm = {"Programm:  Wendrak", {226, 156, 319, 396}, clBtnFace,
                          "MS Sans Serif", -11, 1};
// clang-format on

const char kPortSettings[] = "COM1:9600,N,8,1";

// Tab walks the controls in their tab order; the panels are in the chain but
// take no focus, so Tab passes over them.
void chainTabOrder(std::vector<std::pair<int, QWidget*>> controls) {
    std::sort(controls.begin(), controls.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = controls.begin(); std::next(it) != controls.end(); ++it)
        QWidget::setTabOrder(it->second, std::next(it)->second);
}

void switchOutput(void (*line)(int), int level, TPanel* indicator) {
    line(level);
    indicator->SetColor(level == 1 ? clLime : clBtnFace);
}

void showInput(std::int32_t (*line)(), TPanel* indicator) {
    indicator->SetColor(line() == 1 ? clLime : clBtnFace);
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

    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetInterval(kForm.timerInterval);
    Timer1->OnTimer = [this](TObject* sender) { Timer1Timer(sender); };

    OnCreate = [this](TObject* sender) { FormCreate(sender); };
    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
}

void TForm1::FormCreate(TObject*) {
    OPENCOM(kPortSettings);
    RTS(0);
    DTR(0);
    TXD(0);
}

void TForm1::FormClose(TObject*, TCloseAction&) {
    RTS(0);
    DTR(0);
    TXD(0);
}

void TForm1::Button1Click(TObject*) { switchOutput(DTR, 1, Panel1); }
void TForm1::Button2Click(TObject*) { switchOutput(DTR, 0, Panel1); }
void TForm1::Button3Click(TObject*) { switchOutput(RTS, 1, Panel2); }
void TForm1::Button4Click(TObject*) { switchOutput(RTS, 0, Panel2); }
void TForm1::Button5Click(TObject*) { switchOutput(TXD, 1, Panel3); }
void TForm1::Button6Click(TObject*) { switchOutput(TXD, 0, Panel3); }

void TForm1::Timer1Timer(TObject*) {
    showInput(CTS, Panel4);
    showInput(DCD, Panel5);
    showInput(DSR, Panel6);
    showInput(RI, Panel7);
}
