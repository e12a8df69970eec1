#include "ttimer.h"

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
    timer_.setInterval(milliseconds);  // restarts the timer when it is running
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}
