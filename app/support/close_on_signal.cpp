#include "close_on_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <string>

#include "messages.h"
#include "system_error.h"

namespace {

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t caught = 0;

extern "C" void onSignal(int number) {
    const int savedErrno = errno;
    if (caught == 0) caught = number;
    const char byte = char(number);
    // A full pipe already holds a wake-up; losing this one loses nothing.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void catchStopSignals() {
    if (signalPipe[0] >= 0) return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;  // before anything else can change it
        tellUser(QCoreApplication::translate("CloseOnSignal", "no pipe for signals: %1")
                     .arg(systemErrorWords(error))
                     .toLocal8Bit()
                     .toStdString());
        signalPipe[0] = signalPipe[1] = -1;
    }
    // Without a pipe the handler still notes the signal; its write fails
    // harmlessly on -1.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

int stopSignal() { return caught; }

bool waitUnlessStopped(std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (caught == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        // The pipe's byte stays in it: the window, if one follows, sees it too.
        pollfd wake{signalPipe[0], POLLIN, 0};
        ::poll(&wake, signalPipe[0] >= 0 ? 1 : 0, static_cast<int>(left.count()) + 1);
    }
    return false;
}

void closeWindowsOnSignals(QObject* owner) {
    catchStopSignals();
    if (signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        // A menu or a dialog may be open; closing every window closes the
        // main one last or first, its close handler runs either way.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        QApplication::closeAllWindows();
    });
}
