#pragma once

#include <QByteArray>
#include <QPoint>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "line_square.h"
#include "lines.h"
#include "port.h"
#include "port_sequences.h"
#include "port_watch.h"  // PortSettingsText, LeaveOutputsOffAtExit
#include "status_line.h"
#include "toolkit.h"

class ChangeCounters;
class ChangeWake;
class ChangeLogTool;
class OutputPulse;
class SequenceWorker;
class LineRows;
class TimelineWindow;
class WiringCheckTool;
struct MenuEntry;
namespace linetester {
class ChangeLog;
class VcdFile;
struct SequenceStep;
struct StepOutcome;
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

    // A timed pulse of output (output_pulse.h), from Shift+click on either
    // of its buttons or the menu of a right click on them: away from the
    // level it has for the pulse width and back, timed on a thread of its
    // own (sequence_worker.h); the status line then says the width the
    // library's stamps measured. Its buttons wait meanwhile.
    void PulseOutput(port::Line output);
    // Asks for the pulse width ("PulseWidthDialog") and remembers it.
    void AskForPulseWidth();
    std::chrono::milliseconds PulseWidth() const;
    void SetPulseWidth(std::chrono::milliseconds width);

    // The sequence tool (sequence_dialog.h, "SequenceDialog").
    void AskForSequence();
    // Runs steps as the sequence tool does: the output buttons wait, each
    // step's outcome and its line as --run prints it go to stepDone, and at
    // the end (or a stop) the close sequence switches every output off
    // before finished. False when the port is not open or a sequence runs.
    using SequenceStepDone =
        std::function<void(const linetester::StepOutcome& outcome, const QString& line)>;
    bool RunSequence(std::vector<linetester::SequenceStep> steps, SequenceStepDone stepDone,
                     std::function<void(bool stopped)> finished);
    void StopSequence();
    bool SequenceRunning() const;
    // The port is a remote one: its times are its server's answers.
    bool PortIsRemote() const;

    // For the menu's rows, written beside its table (port_menu_table.cpp).
    bool PortOpenForSequence() const;
    bool PortFailedOrClosed() const;
    bool PortNotClosed() const;
    bool PortOpenForCheck() const;
    bool LoopbackInUse() const;
    bool ChangeLogStopped() const { return !ChangeLogRunning(); }
    QString ChangeLogName() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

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
    void sequenceRunning(bool running);
    std::vector<MenuEntry> pulseEntries(port::Line output);
    std::optional<port::Line> outputAt(const QPoint& where) const;
    bool pulseInstead(port::Line output);

    std::uint32_t shownSerial_ = 0;
    bool portStateShown_ = false;
    std::unique_ptr<LineRows> rows_;
    std::unique_ptr<ChangeCounters> counters_;
    std::unique_ptr<ChangeLogTool> changeLog_;
    std::unique_ptr<PortWatch> watch_;
    std::unique_ptr<WiringCheckTool> wiringCheck_;
    std::unique_ptr<OutputPulse> pulse_;
    QString pulseWords_;                  // what the last pulse measured, for the status line
    bool closing_ = false;                // the port is left: its close sequence follows
    TimelineWindow* timeline_ = nullptr;  // a window of its own, owned by this one
    ChangeWake* changeWake_ = nullptr;    // a tick as soon as a change is queued
    // Last, so it ends first: its steps' calls need the watch to the end.
    SequenceWorker* sequences_ = nullptr;
};

extern TForm1* Form1;
