#pragma once

#include <QByteArray>
#include <QPoint>
#include <cstdint>
#include <memory>

#include "toolkit.h"

class ChangeCounters;
class LibraryWiringPort;
namespace linetester {
class ChangeLog;
class WiringCheck;
}  // namespace linetester

// The line tester's one window: three rows that switch DTR, RTS and TXD, four
// rows that show CTS, DCD, DSR and RI, the status line that says which port
// it is or why it does not work, and the timer that polls them.
class TForm1 : public TForm {
    Q_OBJECT

public:
    TForm1();
    ~TForm1() override;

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
    // now, the simulated loopback plug and "Other device…"; from the
    // window's context menu also the change counters, the change log and the
    // wiring check.
    void PopupPortMenu(const QPoint& where, bool withTools = false);
    // Asks for a device path and uses it.
    void AskForDevice();
    // Leaves the port in use with its outputs off, opens device as COM1 with
    // the start sequence and remembers it for the next start.
    void ChoosePort(const QByteArray& device);

    // Sets every change counter to 0.
    void ResetChanges();
    // Asks for a file and writes the change log to it; StartChangeLogTo
    // takes the file directly. A file that cannot be written is said in the
    // status line.
    void AskForChangeLog();
    bool StartChangeLogTo(const QString& path);
    void StopChangeLog();
    bool ChangeLogRunning() const;
    // Asks whether the outputs may be switched, then checks the wiring;
    // RunWiringCheck starts it directly. The result opens in a message box
    // ("WiringReport"); the outputs return to what was commanded.
    void AskForWiringCheck();
    void RunWiringCheck();
    bool WiringCheckRunning() const { return wiringCheck_ != nullptr; }

private:
    void showPortState();
    void takeChanges();
    void stepWiringCheck();
    void showWiringReport();

    std::uint32_t shownSerial_ = 0;
    bool portStateShown_ = false;
    std::unique_ptr<ChangeCounters> counters_;
    QString logProblem_;  // why the change log stopped, for the status line
    std::unique_ptr<LibraryWiringPort> wiringPort_;
    std::unique_ptr<linetester::WiringCheck> wiringCheck_;
};

// The change log the window writes from its start, as --log FILE asks; given
// before the window is made, so the start sequence is logged too.
void UseChangeLog(std::unique_ptr<linetester::ChangeLog> log);
// "COM1:9600,N,8,1": the settings the window opens the port with.
const char* PortSettingsText();

extern TForm1* Form1;

// Switches RTS, DTR and TXD off at the program's exit unless the window's
// close handler has just done so: for an exit that passes the window by, as
// when the X server goes away and Qt ends the process. Register with atexit
// after the window has opened the port.
extern "C" void LeaveOutputsOffAtExit();
