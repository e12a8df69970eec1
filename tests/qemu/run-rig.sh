#!/usr/bin/env bash
# The UART rig: boots Debian's stock kernel under QEMU with a second emulated
# 16550 UART (the guest's /dev/ttyS1, driven by Linux's 8250 driver), runs
# the port library and the whole window against it, and judges the results
# together with QEMU's trace of every UART register write. Prints one line a
# row and ends with "N passed, N failed"; exits non-zero when a row failed.
#
# Usage: run-rig.sh PORT_LIBRARY PORT_PROGRAM WINDOW_PROGRAM TRACE_CHECK OFFSCREEN_PLUGIN \
#            LINETESTER
#   PORT_LIBRARY     libport.so that the programs must load
#   PORT_PROGRAM     port_on_uart, WINDOW_PROGRAM window_on_uart (guest side)
#   TRACE_CHECK      uart_trace_check (host side)
#   OFFSCREEN_PLUGIN Qt's offscreen platform plugin, for the window
#   LINETESTER       the program itself, whose --list port_on_uart runs
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# == 6)) || { sed -n '2,15p' "$0" >&2; exit 2; }
port_library=$1 port_program=$2 window_program=$3 trace_check=$4 offscreen_plugin=$5
linetester=$6
# shellcheck source-path=SCRIPTDIR
source "$here/rig-lib.sh"

rig_check_library "$port_library" "$port_program" "$window_program" "$linetester"
rig_start
bash "$here/build-initramfs.sh" -p "$offscreen_plugin" -x "$linetester" "$work/initramfs.cpio" \
    "$port_program" "$window_program" || rig_give_up "build the guest's initramfs"

# The UART under test (ttyS1) is wired to nothing, as the guest loops it back
# inside.
rig_guest_arguments
started=$SECONDS
timeout 240 qemu-system-x86_64 "${rig_guest[@]}" \
    -chardev null,id=far_end -device isa-serial,chardev=far_end,index=1 \
    -trace serial_write -D "$work/trace.log" \
    >"$work/qemu.log" 2>&1
qemu_status=$?
echo "rig: guest ran for $((SECONDS - started)) s (QEMU exit status $qemu_status)"

rig_results "$qemu_status"
"$trace_check" "$work/trace.log" "$work/results" >"$work/rows"
verdict=$?
rig_keep
# Diagnostics first, so that the count stays the last line.
((verdict == 0)) || rig_failure_diagnostics
cat "$work/rows"
exit "$verdict"
