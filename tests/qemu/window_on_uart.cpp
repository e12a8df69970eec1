// The whole window on the 8250 driver: the program's own form, toolkit and
// port library, offscreen in the guest with PORT_COM1=/dev/ttyS1 in the UART's
// loopback, clicked through Qt's test API.
#include <sys/ioctl.h>

#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "form1.h"
#include "platform_settings.h"
#include "port.h"
#include "rig_report.h"
#include "uart_plug.h"

namespace {

// The library makes each switch on its own thread, usually before the call
// returns; on an emulated machine it may take longer. A step's marker goes
// into the trace only once the outputs are at these levels (LEVEL), so that
// the switches fall into the step that made them.
void awaitLevels(int dtr, int rts, int txd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((LEVEL(PORT_DTR) != dtr || LEVEL(PORT_RTS) != rts || LEVEL(PORT_TXD) != txd) &&
           std::chrono::steady_clock::now() < deadline)
        QTest::qWait(1);
}

constexpr char kDevice[] = "/dev/ttyS1";
// Far more than the 1 ms timer needs, even under emulation.
constexpr int kTimeoutMs = 5000;
// How long an indicator that must stay as it is is watched.
constexpr int kSteadyMs = 100;

const char* colorName(TColor color) { return color == clLime ? "clLime" : "clBtnFace"; }

struct Indicator {
    const char* line;
    LineSquare* panel;
    TColor expected;
};

std::string describe(const std::vector<Indicator>& indicators, bool expectedColors) {
    std::string text;
    for (const Indicator& indicator : indicators) {
        if (!text.empty()) text += ", ";
        text += std::string(indicator.line) + " " +
                colorName(expectedColors ? indicator.expected : indicator.panel->Color());
    }
    return text;
}

// Waits until every indicator shows its colour, then reports the row.
void expectIndicators(const std::string& what, const std::vector<Indicator>& indicators) {
    const auto allShow = [&] {
        for (const Indicator& indicator : indicators)
            if (indicator.panel->Color() != indicator.expected) return false;
        return true;
    };
    const bool shown = QTest::qWaitFor(allShow, kTimeoutMs);
    QTest::qWait(kSteadyMs);  // and they stay so, tick after tick
    reportRow(shown && allShow(), what + ": " + describe(indicators, true),
              "shows " + describe(indicators, false));
}

void clickThroughWindow(UartPlug& plug) {
    TForm1& form = *Form1;
    expectIndicators("after start", {{"CTS", form.Panel4, clBtnFace},
                                     {"DCD", form.Panel5, clBtnFace},
                                     {"DSR", form.Panel6, clBtnFace},
                                     {"RI", form.Panel7, clBtnFace}});

    QTest::mouseClick(form.Button1, Qt::LeftButton);
    expectIndicators("\"DTR an\" clicked", {{"DTR", form.Panel1, clLime},
                                            {"DSR", form.Panel6, clLime},
                                            {"CTS", form.Panel4, clBtnFace}});

    QTest::mouseClick(form.Button3, Qt::LeftButton);
    expectIndicators(
        "\"RTS an\" clicked",
        {{"RTS", form.Panel2, clLime}, {"CTS", form.Panel4, clLime}, {"DSR", form.Panel6, clLime}});

    plug.setLines(kTiocmOut1 | kTiocmOut2, true);
    expectIndicators("OUT1 and OUT2 raised at the far end",
                     {{"DCD", form.Panel5, clLime}, {"RI", form.Panel7, clLime}});

    const int breakMarker = plug.mark();
    QTest::mouseClick(form.Button5, Qt::LeftButton);
    awaitLevels(1, 1, 1);
    expectInTrace(breakMarker, "break 1", "\"TXD an\" clicked starts a break");

    // With every output on, closing must switch each one off, in order.
    const int closeMarker = plug.mark();
    expectInTrace(closeMarker, "off-order", "closing the window switches RTS, DTR, TXD off");
    form.close();
}

}  // namespace

int main(int /*argc*/, char* argv[]) {
    try {
        UartPlug plug(kDevice, 128);
        // As an earlier program might have left them: DTR, RTS and the break
        // on, so that switching them off at start shows in the trace.
        plug.setLines(kTiocmOut1 | kTiocmOut2, false);
        plug.setLines(TIOCM_DTR | TIOCM_RTS, true);
        plug.setBreak(true);
        ::setenv("PORT_COM1", kDevice, 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

        int qtArgc = 1;
        char* qtArgv[] = {argv[0], nullptr};
        TApplication application(qtArgc, qtArgv);
        application.Initialize();
        wakeOnTime();  // as the program does

        const int createMarker = plug.mark();
        application.CreateForm(Form1);
        awaitLevels(0, 0, 0);
        plug.mark();  // ends the start's share of the trace
        // The UART already ran at 9600 8N1, which the driver then leaves
        // as it is: the trace shows where it stands, not a new write.
        expectInTrace(createMarker, "at 12 0x03", "start opens COM1 at 9600,N,8,1");
        // DTR and RTS are lowered together right after the open, before the
        // settings; the start sequence then finds them off and ends the break.
        expectInTrace(createMarker, "start-order",
                      "start lowers DTR and RTS at the open, then ends the break");

        QTimer::singleShot(0, [&plug] {
            // An exception must not cross Qt's event loop.
            try {
                clickThroughWindow(plug);
            } catch (const std::exception& error) {
                reportRow(false, "click through the window", error.what());
                Form1->close();
            }
        });
        application.Run();
        awaitLevels(0, 0, 0);
        plug.mark();  // ends the close's share of the trace
    } catch (const std::exception& error) {
        reportRow(false, "run the window on /dev/ttyS1", error.what());
        return 1;
    }
    return 0;
}
