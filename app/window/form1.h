#pragma once

#include <QByteArray>
#include <QPoint>
#include <cstdint>
#include <memory>
#include <vector>

#include "line_square.h"
#include "lines.h"
#include "port.h"
#include "port_sequences.h"
#include "port_watch.h"  // PortSettingsText, LeaveOutputsOffAtExit
#include "status_line.h"
#include "toolkit.h"

class ChangeCounters;
class ChangeLogTool;
class LineRows;
class TimelineWindow;
class WiringCheckTool;
struct MenuEntry;
namespace linetester {
class ChangeLog;
class VcdFile;
}  // namespace linetester

// The line tester's one window: three rows that switch DTR, RTS and TXD, four
// rows that show CTS, DCD, DSR and RI, the status line that says which port
// it is or why it does not work, and the timer that polls them.
class TForm1 : public TForm {
    Q_OBJECT

public:
    TForm1();
    // With the change log to write from the start, as --log FILE asks, and
    // the VCD file of --vcd FILE: the start sequence is in both too.
    explicit TForm1(std::unique_ptr<linetester::ChangeLog> changeLog,
                    std::unique_ptr<linetester::VcdFile> vcd = nullptr);
    ~TForm1() override;

    TButton* Button3 = nullptr;
    TButton* Button4 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TButton* Button5 = nullptr;
    TButton* Button6 = nullptr;
    LineSquare* Panel1 = nullptr;
    LineSquare* Panel2 = nullptr;
    LineSquare* Panel3 = nullptr;
    LineSquare* Panel4 = nullptr;
    LineSquare* Panel6 = nullptr;
    LineSquare* Panel7 = nullptr;
    LineSquare* Panel5 = nullptr;
    TButton* Button7 = nullptr;
    TButton* Button8 = nullptr;
    TButton* Button9 = nullptr;
    TButton* Button10 = nullptr;
    StatusLine* Label1 = nullptr;
    TTimer* Timer1 = nullptr;

    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void Button4Click(TObject* Sender);
    void Button5Click(TObject* Sender);
    void Button6Click(TObject* Sender);
    void Label1Click(TObject* Sender);
    // Switches an output to the level its buttons did not command last, as
    // its key (F7 DTR, F8 RTS, F9 TXD) does.
    void ToggleOutput(port::Line output);
    void FormCreate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void FormContextPopup(TObject* Sender, const QPoint& where);
    void Timer1Timer(TObject* Sender);

    // The port menu (port_menu.h), the same from the status line, a right
    // click, Ctrl+O and the menu key, opened at where (screen coordinates):
    // its entries are the rows of one table (kMenuRows, port_menu_table.cpp).
    void PopupPortMenu(const QPoint& where);
    // The menu's entries as they are now.
    std::vector<MenuEntry> MenuEntries();
    // Asks for a device path and uses it.
    void AskForDevice();
    // Asks for a remote port's host and TCP port and uses it.
    void AskForRemotePort();
    // Leaves the port in use with its outputs off, opens device as COM1 with
    // the start sequence and remembers it for the next start.
    void ChoosePort(const QByteArray& device);
    void ChooseLoopback();
    // Opens the same device again, with the start sequence; a switch made
    // while it was not open is made once it is.
    void ReopenPort();
    // The close sequence, then the device is given back so another program
    // can take it; the window stays.
    void ClosePort();

    // Sets every change counter to 0.
    void ResetChanges();
    // The timeline's window (timeline_window.h), made when first asked for,
    // its history started from the lines' levels then; shown and raised.
    void ShowTimeline();
    TimelineWindow* Timeline() const { return timeline_; }
    void ToggleChangeLog();
    // The change log (change_log_dialog.h, port_watch.h): asks for a file
    // and writes the log to it; StartChangeLogTo takes the file directly. A
    // file that cannot be written is said in the status line.
    void AskForChangeLog();
    bool StartChangeLogTo(const QString& path);
    void StopChangeLog();
    bool ChangeLogRunning() const;
    // The wiring check (wiring_check_tool.h): asks whether the outputs may
    // be switched, then checks the wiring; RunWiringCheck starts it directly.
    // The result opens in a message box ("WiringReport"); the outputs return
    // to what was commanded.
    void AskForWiringCheck();
    void RunWiringCheck();
    bool WiringCheckRunning() const;

    // For the menu's rows, written beside its table (port_menu_table.cpp).
    bool PortFailedOrClosed() const;
    bool PortNotClosed() const;
    bool PortOpenForCheck() const;
    bool LoopbackInUse() const;
    bool ChangeLogStopped() const { return !ChangeLogRunning(); }
    QString ChangeLogName() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    PortWatch::Listener watchListener();
    void switchOutput(port::Line output, bool on);
    void wiringCheckRunning(bool running);
    void showPortState();
    void refreshStatus();
    QString statusText(const QString& portWords, bool compact) const;
    void takeChanges();
    void leavePort();
    void forgetCommanded();

    std::uint32_t shownSerial_ = 0;
    bool portStateShown_ = false;
    std::unique_ptr<LineRows> rows_;
    std::unique_ptr<ChangeCounters> counters_;
    std::unique_ptr<ChangeLogTool> changeLog_;
    std::unique_ptr<PortWatch> watch_;
    std::unique_ptr<WiringCheckTool> wiringCheck_;
    TimelineWindow* timeline_ = nullptr;  // a window of its own, owned by this one
};

extern TForm1* Form1;
