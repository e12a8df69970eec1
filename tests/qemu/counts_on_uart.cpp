// Runs on the UART rig after the other guest programs. Two things only a real
// 8250 driver can show:
//  - the driver's own edge counts on /dev/ttyS2, whose modem lines are the
//    host's: QEMU reads them from a host pty under the modem-line layer every
//    10 ms while the driver has the modem-status interrupt on, which the
//    library's waiting TIOCMIWAIT keeps on. The host (rig_host, over
//    /dev/ttyS3) drives the inputs and pulses them;
//  - "linetester --check-wiring" on /dev/ttyS1 in the UART's internal
//    loopback, which brings RTS back as CTS and DTR as DSR (and OUT1 and OUT2,
//    which no program switches, as RI and DCD).
// Everything here comes after the register trace's last marker, which no
// check reads.
#include <sys/ioctl.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "counter_rows.h"
#include "device_watch.h"
#include "guest_listing.h"
#include "host_link.h"
#include "port.h"
#include "rig_report.h"
#include "uart_plug.h"

namespace {

constexpr char kLoopedUart[] = "/dev/ttyS1";
constexpr char kCountedUart[] = "/dev/ttyS2";
constexpr char kHostLinkDevice[] = "/dev/ttyS3";

std::string outputsOf(int modemBits) {
    return std::string("DTR ") + (modemBits & TIOCM_DTR ? "on" : "off") + ", RTS " +
           (modemBits & TIOCM_RTS ? "on" : "off");
}

void runWiringCheck() {
    // The plug is not the first open, so its markers are never written.
    UartPlug plug(kLoopedUart, 256);
    plug.setLines(TIOCM_DTR | TIOCM_RTS | kTiocmOut1 | kTiocmOut2, false);
    const ListingRun run = runProgram({"--check-wiring", kLoopedUart});
    std::string map, output;
    for (const std::string& line : run.lines) {
        output += (output.empty() ? "" : " | ") + line;
        if (line.find(" → ") != std::string::npos && map.empty()) map = line;
    }
    const std::string expected = "RTS → CTS; DTR → DSR; TXD → nothing";
    reportRow(run.status == 0 && map.find(expected) != std::string::npos,
              std::string("linetester --check-wiring ") + kLoopedUart +
                  " in the UART's loopback: \"" + map + "\", exit status 0",
              "exit status " + std::to_string(run.status) + ", printed: " + output);
    int left = 0;
    const bool read = plug.readLines(left);
    reportRow(read && !(left & (TIOCM_DTR | TIOCM_RTS)),
              "after the check every output of " + std::string(kLoopedUart) + " is off",
              read ? outputsOf(left) : std::string("TIOCMGET failed"));
}

template <typename Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// The changes of line taken since the last call, as "1 read, 0 read"; the
// others dropped.
std::string changesTaken(std::int32_t line) {
    std::string text;
    for (port_change change{}; NEXTCHANGE(&change);)
        if (change.line == line)
            text += std::string(text.empty() ? "" : ", ") + std::to_string(change.level) +
                    (change.how == PORT_SEEN_READ ? " read" : " counted");
    return text;
}

// The counted UART once more, opened as the program opens it: the driver's
// wait watches the inputs the host drives, whose changes reach the driver by
// the modem-status interrupt. Each arrives, with its count, read at the
// wake: a 30 ms pulse would otherwise fall between the reads every 125 ms
// that are left, and be counted. At steady inputs the device threads sleep.
void runWokenRows(HostLink& link, const std::string& where) {
    using namespace std::chrono_literals;
    reportWatchRows(where, true);
    RESETCHANGES();
    changesTaken(PORT_CTS);
    const std::string on = link.ask("inputs CTS");
    const bool seenOn = within(2s, [] { return LEVEL(PORT_CTS) == 1; });
    const std::string off = link.ask("inputs none");
    const bool seenOff = within(2s, [] { return LEVEL(PORT_CTS) == 0; });
    std::this_thread::sleep_for(100ms);
    const std::string cts = changesTaken(PORT_CTS);
    reportRow(seenOn && seenOff && cts == "1 read, 0 read" && CHANGES(PORT_CTS) == 2,
              where + " watched by the wait: CTS on, then off, each read at its wake",
              "host: " + on + ", " + off + "; changes \"" + cts + "\", CHANGES " +
                  std::to_string(CHANGES(PORT_CTS)));
    const std::string pulsed = link.ask("pulse DCD 2");
    within(2s, [] { return CHANGES(PORT_DCD) >= 4; });
    std::this_thread::sleep_for(100ms);
    const std::string dcd = changesTaken(PORT_DCD);
    reportRow(
        dcd == "1 read, 0 read, 1 read, 0 read" && CHANGES(PORT_DCD) == 4 && LEVEL(PORT_DCD) == 0,
        where + " watched by the wait: 2 pulses of 30 ms on DCD, each edge read at its wake",
        "host: " + pulsed + "; changes \"" + dcd + "\", CHANGES " +
            std::to_string(CHANGES(PORT_DCD)));
}

}  // namespace

int main() {
    try {
        runWiringCheck();
        HostLink link(kHostLinkDevice);
        const std::string hello = link.ask("hello");
        if (hello != "controller uart") {
            reportRow(false, "the host drives the UART's far end", "it says \"" + hello + "\"");
            return 1;
        }
        ::setenv("PORT_COM3", kCountedUart, 1);
        const std::string where = std::string("8250 ") + (kCountedUart + 5);
        runCounterRows(link, "COM3:9600,N,8,1", where);
        runWokenRows(link, where);
    } catch (const std::exception& error) {
        reportRow(false, "drive /dev/ttyS1 and /dev/ttyS2", error.what());
        return 1;
    }
    return 0;
}
