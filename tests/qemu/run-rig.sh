#!/usr/bin/env bash
# The UART rig: boots Debian's stock kernel under QEMU with three more
# emulated 16550 UARTs, driven by Linux's 8250 driver: the guest's /dev/ttyS1
# (looped back inside the UART), /dev/ttyS2 (whose modem lines are a host pty's
# under the modem-line layer, driven by rig_host) and /dev/ttyS3 (the guest's
# link to rig_host). It runs the port library and the whole window against
# them, and judges the results together with QEMU's trace of every UART
# register write. Prints one line a row and ends with "N passed, N failed";
# exits non-zero when a row failed.
#
# Usage: run-rig.sh PORT_LIBRARY PORT_PROGRAM WINDOW_PROGRAM COUNTS_PROGRAM TRACE_CHECK \
#            OFFSCREEN_PLUGIN LINETESTER RIG_HOST LAYER TIMING_PROGRAM
#   PORT_LIBRARY     libport.so that the programs must load
#   PORT_PROGRAM     port_on_uart, WINDOW_PROGRAM window_on_uart,
#   COUNTS_PROGRAM   counts_on_uart (guest side, run in this order)
#   TRACE_CHECK      uart_trace_check (host side)
#   OFFSCREEN_PLUGIN Qt's offscreen platform plugin, for the window
#   LINETESTER       the program itself, which port_on_uart runs with --list
#                    and counts_on_uart with --check-wiring
#   RIG_HOST         rig_host (host side), which runs QEMU
#   LAYER            libfakemodem.so, under which QEMU runs
#   TIMING_PROGRAM   timing_on_uart (guest side, run last): the timed steps
#                    of "linetester --run" and pulses, timed in the trace
# LINETESTER_RIG_W01_RUNS=N has timing_on_uart add N runs of W0.1 and the
# trace check print p50 and p99 of their length on the line less 100 ms.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# == 10)) || { sed -n '2,25p' "$0" >&2; exit 2; }
port_library=$1 port_program=$2 window_program=$3 counts_program=$4 trace_check=$5
offscreen_plugin=$6 linetester=$7 host_program=$8 layer=$9 timing_program=${10}
# shellcheck source-path=SCRIPTDIR
source "$here/rig-lib.sh"

rig_check_library "$port_library" "$port_program" "$window_program" "$counts_program" \
    "$linetester" "$timing_program"
rig_start
bash "$here/build-initramfs.sh" -p "$offscreen_plugin" -x "$linetester" "$work/initramfs.cpio" \
    "$port_program" "$window_program" "$counts_program" "$timing_program" || rig_give_up "build the guest's initramfs"

# ttyS1 is wired to nothing, as the guest loops it back inside; ttyS2's far
# end is the host's pty (@PTY@, filled in by rig_host). With a UART at each of
# the four legacy addresses, a fifth port (ttyS4) is the one with none, which
# the listings must leave out.
# The kernel hands a NAME=VALUE it does not know to /init as its environment.
rig_guest_arguments 8250.nr_uarts=5 \
    ${LINETESTER_RIG_W01_RUNS:+LINETESTER_RIG_W01_RUNS=$LINETESTER_RIG_W01_RUNS}
started=$SECONDS
timeout 240 "$host_program" "$work" uart "$layer" -- \
    qemu-system-x86_64 "${rig_guest[@]}" \
    -chardev null,id=far_end -device isa-serial,chardev=far_end,index=1 \
    -chardev serial,id=counted,path=@PTY@ -device isa-serial,chardev=counted,index=2 \
    -chardev "socket,id=control,path=$work/control.sock,server=on,wait=off" \
    -device isa-serial,chardev=control,index=3 \
    -trace serial_write -D "$work/trace.log" -msg timestamp=on \
    >"$work/qemu.log" 2>&1
qemu_status=$?
echo "rig: guest ran for $((SECONDS - started)) s (QEMU exit status $qemu_status)"
grep '^rig: host: ' "$work/qemu.log"

rig_results "$qemu_status"
"$trace_check" "$work/trace.log" "$work/results" >"$work/rows"
verdict=$?
rig_keep
# Diagnostics first, so that the count stays the last line.
((verdict == 0)) || rig_failure_diagnostics
cat "$work/rows"
exit "$verdict"
