#!/usr/bin/env bash
# The CDC-ACM rig: boots Debian's stock kernel under QEMU with a USB gadget
# of the guest's own (dummy_hcd's software controller, a configfs gadget with
# one ACM function), so that the guest's cdc_acm driver makes /dev/ttyACM0 of
# it, and runs the port library against that port. The guest program does
# everything itself: the gadget side (/dev/ttyGS0) drives DCD and DSR,
# usbmon shows what reached the bus, and unbinding the gadget from its
# controller pulls the adapter out. Prints one line a row and ends with
# "N passed, N failed"; exits non-zero when a row failed.
#
# Usage: run-acm-rig.sh PORT_LIBRARY PORT_PROGRAM LINETESTER
#   PORT_LIBRARY   libport.so that the programs must load
#   PORT_PROGRAM   port_on_acm (guest side)
#   LINETESTER     the program itself, whose --list and --check-wiring
#                  PORT_PROGRAM runs
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# == 3)) || { sed -n '2,16p' "$0" >&2; exit 2; }
port_library=$1 port_program=$2 linetester=$3
# shellcheck source-path=SCRIPTDIR
source "$here/rig-lib.sh"

rig_check_library "$port_library" "$port_program" "$linetester"
rig_start
# The gadget side (configfs, libcomposite, the ACM function), its software
# controller, the host's class driver and the bus monitor, each after what it
# needs.
bash "$here/build-initramfs.sh" -k "$kernel" -m configfs -m libcomposite -m usb_f_acm \
    -m dummy_hcd -m cdc-acm -m usbmon -x "$linetester" \
    "$work/initramfs.cpio" "$port_program" || rig_give_up "build the guest's initramfs"

rig_guest_arguments
started=$SECONDS
timeout 240 qemu-system-x86_64 "${rig_guest[@]}" >"$work/qemu.log" 2>&1
qemu_status=$?
echo "rig: guest ran for $((SECONDS - started)) s (exit status $qemu_status)"

rig_results "$qemu_status"
awk '/^ok / { print; ++passed } /^FAIL / { print; ++failed }
     END {
         print passed + 0 " passed, " failed + 0 " failed"
         exit failed > 0 || passed == 0
     }' \
    "$work/results" >"$work/rows"
verdict=$?
rig_keep
((verdict == 0)) || rig_failure_diagnostics
cat "$work/rows"
exit "$verdict"
