#include "close_on_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <string>

#include "messages.h"

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int number) {
    const int savedErrno = errno;
    const char byte = char(number);
    // A full pipe already holds a wake-up; losing this one loses nothing.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void closeWindowsOnSignals(QObject* owner) {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;  // before anything else can change it
        tellUser(std::string("no pipe for signals: ") + std::strerror(error));
        return;
    }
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

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}
