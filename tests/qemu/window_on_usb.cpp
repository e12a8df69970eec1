// The program on the guest's ftdi_sio adapter (/dev/ttyUSB0, UHCI): the real
// "linetester --list" shows the adapter as sysfs describes it without opening
// a tty, then the whole window, offscreen, chooses the adapter through its
// port menu and its status line follows the adapter being pulled out and
// plugged back in (asked of the host over the rig's link).
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "form1.h"
#include "guest_listing.h"
#include "host_link.h"
#include "platform_settings.h"
#include "port.h"
#include "rig_report.h"

namespace {

constexpr char kDevice[] = "/dev/ttyUSB0";
constexpr char kHostLinkDevice[] = "/dev/ttyS1";
// UHCI reports the unplug within tens of milliseconds; the replug takes the
// guest's USB enumeration and the library's next look for the node. Both
// bounds leave room for an emulated machine on a loaded host.
constexpr int kLostWithinMs = 3000;
constexpr int kBackWithinMs = 10000;

void runListingRows() {
    const ListingRun run = runProgramListing();
    const AdapterInSysfs sysfs = adapterInSysfs("ttyUSB0");
    const std::string line = listedLine(run, kDevice);
    const auto shows = [&line](const std::string& part) {
        return !part.empty() && line.find(part) != std::string::npos;
    };
    reportRow(run.status == 0 && shows(sysfs.maker) && shows(sysfs.model) && shows(sysfs.serial) &&
                  shows(sysfs.usbId),
              "linetester --list shows \"" + line + "\"",
              "sysfs has maker \"" + sysfs.maker + "\", model \"" + sysfs.model + "\", serial \"" +
                  sysfs.serial + "\", " + sysfs.usbId + "; exit status " +
                  std::to_string(run.status));
    reportListingOpensNothing(run);
}

std::string statusLine() { return Form1->Label1->accessibleName().toStdString(); }

std::string portText() {
    char text[256];
    PORTTEXT(text, sizeof text);
    return text;
}

// Waits up to timeoutMs for the status line to pass test; returns the time
// it took, or -1.
template <typename Test>
long long awaitStatusLine(Test test, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    if (!QTest::qWaitFor([&] { return test(statusLine()); }, timeoutMs)) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// The port menu, as a click on the status line opens it: the adapter's entry.
QAction* adapterInPortMenu(TForm1& form) {
    QTest::mouseClick(form.Label1, Qt::LeftButton);
    QMenu* menu = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            menu = form.findChild<QMenu*>(QStringLiteral("PopupMenu1"));
            return menu != nullptr && menu->isVisible();
        },
        5000);
    if (!shown) return nullptr;
    for (QAction* action : menu->actions())
        if (action->text().startsWith(QString::fromLatin1(kDevice) + QLatin1Char(' ')))
            return action;
    return nullptr;
}

void driveWindow(HostLink& link) {
    TForm1& form = *Form1;
    QAction* entry = adapterInPortMenu(form);
    reportRow(entry != nullptr, std::string("the port menu offers ") + kDevice,
              "no entry for it in the menu opened from the status line");
    if (entry == nullptr) return;
    const std::string entryText = entry->text().toStdString();
    entry->trigger();
    if (auto* menu = form.findChild<QMenu*>(QStringLiteral("PopupMenu1"))) menu->close();

    const std::string open = portText();
    const bool opened = PORTSTATE() == PORT_OPEN && statusLine() == open &&
                        open.rfind(std::string("COM1 ") + kDevice + " · ", 0) == 0 &&
                        open.find("9600 8N1") != std::string::npos;
    reportRow(opened, "choosing \"" + entryText + "\" opens it: status line \"" + open + "\"",
              "status line \"" + statusLine() + "\", PORTTEXT \"" + open + "\"");
    if (!opened) return;

    // The choice reaches the adapter: "DTR an" switches DTR on the host's
    // side of it, and its square turns green once the switch took.
    link.ask("mark");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    std::string lines;
    const bool reached = QTest::qWaitFor(
        [&] {
            lines = link.ask("lines");
            return lines.find("DTR=1") != std::string::npos &&
                   lines.find("sets=0") == std::string::npos && form.Panel1->Color() == clLime;
        },
        5000);
    reportRow(reached, "\"DTR an\" on the chosen adapter: DTR square clLime, host " + lines,
              "host " + lines + ", DTR square " +
                  (form.Panel1->Color() == clLime ? "clLime" : "clBtnFace"));

    std::string answer = link.ask("unplug");
    const long long lostMs = awaitStatusLine(
        [](const std::string& text) { return text.find("device lost") != std::string::npos; },
        kLostWithinMs);
    reportRow(answer == "unplugged" && lostMs >= 0,
              "unplugged: the status line reads \"" + statusLine() + "\" after " +
                  std::to_string(lostMs) + " ms (bound " + std::to_string(kLostWithinMs) + ")",
              "host answered \"" + answer + "\"");

    // QEMU lets the adapter's far end go only once the guest has let the
    // device go, which its node going shows; a plug before that is refused.
    const bool nodeGone = QTest::qWaitFor([] { return ::access(kDevice, F_OK) != 0; }, 5000);
    reportRow(nodeGone, std::string("unplugged: ") + kDevice + " is gone",
              "it is still there 5 s after the unplug");
    answer = link.ask("plug");
    const long long backMs = awaitStatusLine(
        [&open](const std::string& text) { return text.rfind(open, 0) == 0; }, kBackWithinMs);
    reportRow(answer == "plugged" && backMs >= 0,
              "plugged back: the status line reads \"" + statusLine() + "\" after " +
                  std::to_string(backMs) + " ms (bound " + std::to_string(kBackWithinMs) + ")",
              "host answered \"" + answer + "\"");
}

}  // namespace

int main(int /*argc*/, char* argv[]) {
    try {
        HostLink link(kHostLinkDevice);
        runListingRows();

        // The window starts on the simulated plug, so that the adapter is
        // reached only by choosing it.
        ::setenv("PORT_COM1", "loopback", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_CONFIG_HOME", "/tmp", 1);
        int qtArgc = 1;
        char* qtArgv[] = {argv[0], nullptr};
        TApplication application(qtArgc, qtArgv);
        application.Initialize();
        wakeOnTime();  // as the program does
        application.CreateForm(Form1);
        QTimer::singleShot(0, [&link] {
            // An exception must not cross Qt's event loop.
            try {
                driveWindow(link);
            } catch (const std::exception& error) {
                reportRow(false, "drive the window on the adapter", error.what());
            }
            Form1->close();
        });
        application.Run();
    } catch (const std::exception& error) {
        reportRow(false, std::string("run the window on ") + kDevice, error.what());
        return 1;
    }
    return 0;
}
