#!/usr/bin/env bash
# The USB adapter rig: boots Debian's stock kernel under QEMU with QEMU's
# emulated FTDI adapter on a USB host controller, driven by the guest's own
# ftdi_sio (/dev/ttyUSB0), and runs the port library against it while the
# host pulls the adapter out and plugs it back in over QMP (rig_host).
# Prints one line a row and ends with "N passed, N failed"; exits non-zero
# when a row failed.
#
# Usage: run-usb-rig.sh CONTROLLER PORT_LIBRARY PORT_PROGRAM HOST_PROGRAM LAYER \
#            LINETESTER WINDOW_PROGRAM OFFSCREEN_PLUGIN
#   CONTROLLER     uhci (piix3-usb-uhci) or xhci (qemu-xhci)
#   PORT_LIBRARY   libport.so that the programs must load
#   PORT_PROGRAM   port_on_usb (guest side)
#   HOST_PROGRAM   rig_host (host side)
#   LAYER          libfakemodem.so, under which QEMU runs
#   LINETESTER     the program itself, whose --list WINDOW_PROGRAM runs
#   WINDOW_PROGRAM window_on_usb (guest side, UHCI only: under xHCI an unplug
#                  is the stuck adapter, which port_on_usb judges)
#   OFFSCREEN_PLUGIN Qt's offscreen platform plugin, for the window
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# == 8)) || { sed -n '2,20p' "$0" >&2; exit 2; }
controller=$1 port_library=$2 port_program=$3 host_program=$4 layer=$5
linetester=$6 window_program=$7 offscreen_plugin=$8
# shellcheck source-path=SCRIPTDIR
source "$here/rig-lib.sh"
case "$controller" in
    uhci) controller_device=piix3-usb-uhci ;;
    xhci) controller_device=qemu-xhci ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
esac

guest_programs=("$port_program")
[[ "$controller" != uhci ]] || guest_programs+=("$window_program")
rig_check_library "$port_library" "${guest_programs[@]}" "$linetester"
rig_start
# uhci_hcd, xhci_pci and ftdi_sio, each after what it needs (usb-common,
# usbcore, xhci-hcd, usbserial); both controllers' drivers, as only one of
# them finds its hardware; usbmon, for what reaches the bus at an open.
bash "$here/build-initramfs.sh" -k "$kernel" -m uhci-hcd -m xhci-pci -m ftdi_sio -m usbmon \
    -p "$offscreen_plugin" -x "$linetester" \
    "$work/initramfs.cpio" "${guest_programs[@]}" || rig_give_up "build the guest's initramfs"

# The guest's ttyS1 is its link to rig_host; QMP unplugs and replugs the
# adapter, whose far end is the host's pty (@PTY@, filled in by the host).
rig_guest_arguments
started=$SECONDS
timeout 240 "$host_program" "$work" "$controller" "$layer" -- \
    qemu-system-x86_64 "${rig_guest[@]}" \
    -chardev "socket,id=control,path=$work/control.sock,server=on,wait=off" \
    -device isa-serial,chardev=control,index=1 \
    -qmp "unix:$work/qmp.sock,server=on,wait=off" \
    -chardev serial,id=adapter,path=@PTY@ \
    -device "$controller_device,id=usb" \
    -device usb-serial,id=adapter,chardev=adapter,bus=usb.0,port=1 \
    -trace 'usb_serial_*' -D "$work/trace.log" \
    >"$work/qemu.log" 2>&1
qemu_status=$?
echo "rig: guest ran for $((SECONDS - started)) s on $controller (exit status $qemu_status)"
grep '^rig: host: ' "$work/qemu.log"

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
