#!/usr/bin/env bash
# Shows that the QEMU rigs catch a broken library: builds the committed
# sources once more in a temporary folder with one deliberate fault planted,
# runs the rig that must catch it on that build, and succeeds only if the rig
# fails rows. Nothing here touches the repository or its builds. Not part of
# the test suite: a check of the rigs themselves, run by hand, a few minutes
# each.
#
# Usage: sabotage.sh FAULT
#   UART rig:      dtr-switches-rts, txd-never-breaks, parity-ignored,
#                  listing-opens-ports (the program's --list),
#                  counts-not-kept (the 8250 counts only while a TIOCMIWAIT
#                  waits), counts-ignored (the driver's counts unread),
#                  wiring-check-leaves-outputs (--check-wiring)
#   USB rig:       usb-parity-ignored (settings), usb-dtr-switches-rts and
#                  usb-txd-never-breaks (outputs), loss-unnoticed (unplug),
#                  no-restore-after-replug (replug and cycles),
#                  device-leaks-on-loss (cycles), library-waits (no call over
#                  1 ms, "not answering" on a stuck adapter),
#                  usb-listing-opens-ports (the program's --list),
#                  usb-counts-ignored (the driver's counts unread),
#                  usb-window-status-frozen (the window's rows: its status
#                  line never says what became of the adapter),
#                  usb-run-steps-swapped (--run's requests on the bus)
#   UART rig:      uart-lowered-after-settings (the pulse at open),
#                  run-wait-lengthened (--run's waits and breaks 3 ms
#                  longer than asked), run-steps-swapped (esptool-classic
#                  switches DTR on after RTS off), read-stamps-on-grid (a
#                  read's changes stamped on a 2 ms grid: the 5 ms pulses'
#                  widths from their CTS stamps)
#   CDC-ACM rig:   acm-lowered-after-settings (the pulse at open),
#                  acm-reopens-on-unswitchable (replug: a break the adapter
#                  cannot send closes the port again and again),
#                  acm-cts-made-up (CTS shown as the driver makes it up),
#                  acm-break-unexplained (TXD's refusal in the errno's
#                  words), acm-dtr-switches-rts (switches on the bus)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
fault=${1:-}

uart_rig=(port port_on_uart window_on_uart counts_on_uart timing_on_uart uart_trace_check linetester rig_host
    fakemodem)
usb_rig=(port port_on_usb window_on_usb rig_host fakemodem linetester)
acm_rig=(port port_on_acm linetester)

# Each fault: the file to patch, a sed script that plants it, the targets to
# build and the tests that must fail.
case "$fault" in
    dtr-switches-rts | usb-dtr-switches-rts | acm-dtr-switches-rts)
        file=port/entry/port.cpp
        patch='/^void DTR(/s/Line::Dtr/Line::Rts/' ;;
    txd-never-breaks | usb-txd-never-breaks)
        file=port/device/serial_device.cpp
        patch='s/on ? TIOCSBRK : TIOCCBRK/TIOCCBRK/' ;;
    parity-ignored | usb-parity-ignored)
        # Parity asked for is never set; the read-back then refuses it.
        file=port/device/line_settings.cpp
        patch='/tio\.c_cflag |= PARENB/d' ;;
    loss-unnoticed)
        # A pulled adapter is never taken for lost, whatever its errors and
        # hang-up say.
        file=port/thread/device_loss.cpp
        patch='/^void DeviceThread::lose(int error) {/a return;' ;;
    no-restore-after-replug)
        # A device that comes back keeps whatever levels it comes up with.
        file=port/thread/device_open.cpp
        patch='s/if (!commanded_\[index\]) continue;/continue;/' ;;
    device-leaks-on-loss)
        # A lost device is dropped without being closed.
        file=port/thread/device_loss.cpp
        patch='/^void DeviceThread::closeDevice/,/^}/s/device_\.reset();/(void)device_.release();/' ;;
    counts-not-kept)
        # No TIOCMIWAIT waits, so the 8250 leaves its modem-status interrupt
        # off and counts nothing.
        file=port/device/edge_counts.cpp
        patch='s/const int result = ioctl(fd_, TIOCMIWAIT, inputs_);/const int result = (errno = ENOTTY, -1);/' ;;
    counts-ignored | usb-counts-ignored)
        # The driver's counts are never asked for: the reads alone count.
        file=port/device/edge_counts.cpp
        patch='/^int readEdgeCounts(/a return ENOTTY;' ;;
    wiring-check-leaves-outputs)
        # The command-line check ends with DTR and RTS on.
        file=app/cli/wiring_on_port.cpp
        patch='s/WiringCheck check(port, {false, false, false})/WiringCheck check(port, {true, true, false})/' ;;
    usb-window-status-frozen)
        # The status line keeps the first text it showed.
        file=app/window/form1.cpp
        patch='s/if (portStateShown_ \&\& serial == shownSerial_) return;/if (portStateShown_) return;/' ;;
    listing-opens-ports | usb-listing-opens-ports)
        # The program's listing opens each port it found, as a careless
        # "is it really there" would; only in the guest's build.
        file=app/session/port_listing.cpp
        patch='1i #include <fcntl.h>\n#include <unistd.h>
/ports.resize(std::size_t(std::max(count, 0)));/a for (const port_info\& p : ports) ::close(::open(p.device, O_RDONLY | O_NOCTTY | O_NONBLOCK));' ;;
    acm-lowered-after-settings | uart-lowered-after-settings)
        # DTR and RTS stay raised by the open until the settings are made.
        file=port/device/serial_device.cpp
        patch='s/lowerRaisedByOpen(fd, lowerAtOnce); }/(void)fd; }/
/^    if (!device->checkUartRate(settings, \*failure)) return nullptr;$/a\    lowerRaisedByOpen(device->descriptor(), lowerAtOnce);' ;;
    acm-reopens-on-unswitchable)
        # Only ENOTTY and EINVAL mean "this line cannot be switched": the
        # break a CDC-ACM adapter refuses closes the port to try again.
        file=port/thread/device_open.cpp
        patch='s/if (result != 0 \&\& !meansCannotSwitch(result)) return false;/if (result != 0 \&\& result != ENOTTY \&\& result != EINVAL) return false;/' ;;
    acm-cts-made-up)
        # No driver is known to make an input up.
        file=port/listing/unreported_lines.cpp
        patch='s/if (entry.driver == driver) return entry.notReported;/(void)entry;/' ;;
    acm-break-unexplained)
        # The refusal in the errno's own words.
        file=port/thread/device_lines.cpp
        patch='/if (error == EOPNOTSUPP \&\& line == Line::Txd)/d' ;;
    library-waits)
        # Every line read asks the adapter on the caller's thread, as a plain
        # poll does: each waits for a USB round trip, and a stuck one for the
        # kernel's USB timeout.
        file=port/entry/port.cpp
        patch='s/^constexpr auto kStatusReading = port::StatusReading::OnDeviceThread;/constexpr auto kStatusReading = port::StatusReading::OnCallerThread;/' ;;
    run-wait-lengthened)
        # Every wait of --run sleeps 3 ms past its deadline.
        file=app/cli/sequence_runner.cpp
        patch='/^bool SequenceRunner::sleepUntil(/,/^}/s/const std::int64_t now = nowNs();/const std::int64_t now = nowNs() - 3000000;/' ;;
    run-steps-swapped | usb-run-steps-swapped)
        # The preset's two switches after the first wait change places.
        file=app/checks/sequence.cpp
        patch='s/{"esptool-classic", "D0|R1|W0.1|D1|R0|W0.05|D0"}/{"esptool-classic", "D0|R1|W0.1|R0|D1|W0.05|D0"}/' ;;
    read-stamps-on-grid)
        # A read's changes stamped at the 2 ms mark before it, as a stamp of
        # the read schedule rather than of the read would be.
        file=port/changes/change_tracker.cpp
        patch='s/PORT_SEEN_READ, sample.levelsAt)/PORT_SEEN_READ, Moment{sample.levelsAt.realtimeNs, sample.levelsAt.monotonicNs \/ 2000000 * 2000000})/' ;;
    *)
        sed -n '2,35p' "$0" >&2
        exit 2 ;;
esac
case "$fault" in
    dtr-switches-rts | txd-never-breaks | parity-ignored | listing-opens-ports | \
        counts-not-kept | counts-ignored | wiring-check-leaves-outputs)
        targets=("${uart_rig[@]}") tests='^uart_rig_on_qemu$' ;;
    library-waits)
        targets=("${usb_rig[@]}") tests='^usb_rig_(uhci|xhci)_on_qemu$' ;;
    uart-lowered-after-settings | run-wait-lengthened | run-steps-swapped | read-stamps-on-grid)
        targets=("${uart_rig[@]}") tests='^uart_rig_on_qemu$' ;;
    acm-*)
        targets=("${acm_rig[@]}") tests='^acm_rig_on_qemu$' ;;
    *)
        targets=("${usb_rig[@]}") tests='^usb_rig_uhci_on_qemu$' ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$repo" archive HEAD | tar -x -C "$work"
cp "$work/$file" "$work/$file.orig"
sed -i "$patch" "$work/$file"
if cmp -s "$work/$file" "$work/$file.orig"; then
    echo "sabotage: the patch for $fault no longer applies to $file" >&2
    exit 2
fi
echo "sabotage: planted $fault:"
diff "$work/$file.orig" "$work/$file" | sed 's/^/sabotage:   /' || true

# ccache, where there is one, keeps the rebuild of the unchanged files short.
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$work
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$work" -B "$work/build" -G Ninja -DLINETESTER_BUILD_BENCHMARKS=OFF \
    ${launcher[@]+"${launcher[@]}"} >/dev/null
cmake --build "$work/build" -j 2 --target "${targets[@]}" >/dev/null

# The rig exactly as CTest runs it, on the sabotaged build. It must fail rows
# about the fault, not fail to run at all.
ctest --test-dir "$work/build" -R "$tests" --output-on-failure >"$work/rig.out" || true
grep -E '^(FAIL|[0-9]+ passed)' "$work/rig.out" | sed 's/^/sabotage: rig: /'
if ! grep -q '^ok [a-z_]* ran to its end' "$work/rig.out" ||
    grep -q '^FAIL [a-z_]* ran to its end' "$work/rig.out"; then
    echo "sabotage: the rig did not run through; see:" && cat "$work/rig.out"
    exit 1
fi
if grep -qE '^[0-9]+ passed, 0 failed$' "$work/rig.out"; then
    echo "sabotage: the rig passed a library with $fault"
    exit 1
fi
echo "sabotage: the rig caught $fault"
