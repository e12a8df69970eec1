#include "ttimer.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

TTimer::TTimer(QObject* owner) : QObject(owner) {
    // Short intervals are the point of this timer; a coarse timer would let Qt
    // stretch a 1 ms interval by up to 5 %.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (OnTimer) OnTimer(this);
    });
    timer_.start();
}

void TTimer::SetInterval(int milliseconds) {
#ifdef __linux__
    // Linux lets a sleeping thread wake up to 50 us late so that wake-ups can
    // be merged; at a 1 ms interval that alone costs about one tick in twenty.
    if (milliseconds < 10) ::prctl(PR_SET_TIMERSLACK, 1UL);
#endif
    timer_.setInterval(milliseconds);  // restarts the timer when it is running
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}
