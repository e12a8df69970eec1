#pragma once

#include <QByteArray>
#include <QPoint>
#include <cstdint>

#include "toolkit.h"

// The line tester's one window: three rows that switch DTR, RTS and TXD, four
// rows that show CTS, DCD, DSR and RI, the status line that says which port
// it is or why it does not work, and the timer that polls them.
class TForm1 : public TForm {
    Q_OBJECT

public:
    TForm1();

    TButton* Button3 = nullptr;
    TButton* Button4 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TButton* Button5 = nullptr;
    TButton* Button6 = nullptr;
    TPanel* Panel1 = nullptr;
    TPanel* Panel2 = nullptr;
    TPanel* Panel3 = nullptr;
    TPanel* Panel4 = nullptr;
    TPanel* Panel6 = nullptr;
    TPanel* Panel7 = nullptr;
    TPanel* Panel5 = nullptr;
    TButton* Button7 = nullptr;
    TButton* Button8 = nullptr;
    TButton* Button9 = nullptr;
    TButton* Button10 = nullptr;
    TLabel* Label1 = nullptr;
    TTimer* Timer1 = nullptr;

    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void Button4Click(TObject* Sender);
    void Button5Click(TObject* Sender);
    void Button6Click(TObject* Sender);
    void Label1Click(TObject* Sender);
    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormContextPopup(TObject* Sender, const QPoint& where);
    void Timer1Timer(TObject* Sender);

    // Opens the port menu at where (screen coordinates): the ports present
    // now, the simulated loopback plug and "Other device…".
    void PopupPortMenu(const QPoint& where);
    // Asks for a device path and uses it.
    void AskForDevice();
    // Leaves the port in use with its outputs off, opens device as COM1 with
    // the start sequence and remembers it for the next start.
    void ChoosePort(const QByteArray& device);

private:
    void showPortState();

    std::uint32_t shownSerial_ = 0;
    bool portStateShown_ = false;
};

extern TForm1* Form1;

// Switches RTS, DTR and TXD off at the program's exit unless the window's
// close handler has just done so: for an exit that passes the window by, as
// when the X server goes away and Qt ends the process. Register with atexit
// after the window has opened the port.
extern "C" void LeaveOutputsOffAtExit();
