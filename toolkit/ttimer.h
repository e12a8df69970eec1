#pragma once

#include <QTimer>
#include <functional>

#include "tcontrol.h"

// A timer that is enabled from its creation, ticking every Interval
// milliseconds (1000 unless set). Ticks arrive through the owner thread's event
// loop, so they never interrupt another handler. That loop's thread decides
// how late a tick may wake it (the program says so where it starts);
// setting the timer changes nothing else.
class TTimer : public QObject {
    Q_OBJECT

public:
    explicit TTimer(QObject* owner);

    int Interval() const { return timer_.interval(); }
    void SetInterval(int milliseconds);
    bool Enabled() const { return timer_.isActive(); }
    void SetEnabled(bool enabled);

    std::function<void(TObject* sender)> OnTimer;

private:
    QTimer timer_;
};
