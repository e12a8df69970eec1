#pragma once

#include <functional>
#include <memory>

#include "lines.h"

class QWidget;
class LibraryWiringPort;
namespace linetester {
class WiringCheck;
}  // namespace linetester

// The wiring check from the window's context menu. It asks first
// ("WiringConfirmation"), then runs step by step from timers, so the window
// goes on ticking meanwhile, and shows what it found in a message box
// ("WiringReport"). Afterwards the outputs return to what was commanded.
class WiringCheckTool {
public:
    // commanded: the level an output was last switched to. running: told true
    // before the check switches anything and false once it is over, so the
    // output buttons can wait meanwhile.
    WiringCheckTool(QWidget* owner, std::function<bool(port::Line output)> commanded,
                    std::function<void(bool running)> running);
    ~WiringCheckTool();

    // Asks whether the outputs may be switched, then runs the check.
    void ask();
    // Runs the check at once, unless one is running.
    void run();
    bool running() const { return check_ != nullptr; }
    // While held, a step that comes due waits; it is made once the hold ends,
    // after what ended it has run to its end.
    void hold(bool held);

private:
    void step();
    void showReport();

    QWidget* owner_;
    std::function<bool(port::Line)> commanded_;
    std::function<void(bool)> running_;
    std::unique_ptr<LibraryWiringPort> port_;
    std::unique_ptr<linetester::WiringCheck> check_;
    bool held_ = false;
    bool stepDue_ = false;
};
