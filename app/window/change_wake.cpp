/*
 * Runs the refresh from a socket notifier that switches itself off first and stays off until
 * rearm.
 */
#include "change_wake.h"

#include <QSocketNotifier>

#include "port.h"

ChangeWake::ChangeWake(QObject* parent, std::function<void()> refresh)
    : QObject(parent), refresh_(std::move(refresh)) {
    const int descriptor = CHANGEFD();
    if (descriptor < 0) return;
    notifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        // The refresh takes the changes, which empties the descriptor.
        notifier_->setEnabled(false);
        refresh_();
    });
}

void ChangeWake::rearm() {
    // Readiness is a level, not an edge: data that came while disabled still fires once enabled.
    if (notifier_) notifier_->setEnabled(true);
}
