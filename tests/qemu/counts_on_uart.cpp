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

#include <cstdlib>
#include <exception>
#include <string>

#include "counter_rows.h"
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
        runCounterRows(link, "COM3:9600,N,8,1", std::string("8250 ") + (kCountedUart + 5));
    } catch (const std::exception& error) {
        reportRow(false, "drive /dev/ttyS1 and /dev/ttyS2", error.what());
        return 1;
    }
    return 0;
}
