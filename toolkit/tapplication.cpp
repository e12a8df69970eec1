#include "tapplication.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

TApplication::TApplication(int& argc, char** argv) : argc_(argc), argv_(argv) {}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
    if (!QApplication::instance()) qtApp_ = std::make_unique<QApplication>(argc_, argv_);
#ifdef __linux__
    // The thread that runs the message loop ticks every millisecond. Linux
    // lets a sleeping thread wake up to 50 us late so that wake-ups can be
    // merged; at a 1 ms interval that alone costs about one tick in twenty.
    // Threads this one starts from now on inherit the setting.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
#endif
}

int TApplication::Run() {
    if (!mainForm_) return 0;
    mainForm_->show();
    return QApplication::exec();
}
