#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// Shows a change as soon as the library has queued it, rather than at the
// next tick: the window's refresh runs when CHANGEFD becomes readable. After
// such a refresh it waits for the next tick before it wakes again, so a
// flood of changes costs at most one refresh more per tick. Without the
// library's descriptor the ticks alone show the changes.
class ChangeWake : public QObject {
public:
    ChangeWake(QObject* parent, std::function<void()> refresh);

    // Called by each tick: changes wake the window again.
    void rearm();

private:
    std::function<void()> refresh_;
    QSocketNotifier* notifier_ = nullptr;
};
