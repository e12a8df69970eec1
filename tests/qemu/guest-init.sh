#!/bin/busybox sh
# shellcheck shell=dash
# /init of the rig's guest: runs the programs under test against /dev/ttyS1,
# then prints their results on the console (ttyS0) and powers off.
#
# Nothing may reach the console while the programs run: QEMU's register trace
# does not say which UART was written, so the host can only read it as the
# UART under test's if the console UART stays silent meanwhile. Everything the
# programs print therefore waits in a file until they are done.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The initramfs is itself a writable file system in memory; nothing is
# mounted over its folders, where the libraries sit at their host paths.
mkdir -p /run && mkdir -m 700 /run/user
export HOME=/run/user XDG_RUNTIME_DIR=/run/user QT_QPA_PLATFORM=offscreen

results=/run/results
uptime() { cut -d' ' -f1 /proc/uptime; }
echo "guest: booted in $(uptime) s" >>"$results"
for program in /rig/port_on_uart /rig/window_on_uart; do
    started=$(uptime)
    "$program" >>"$results" 2>&1
    status=$?
    echo "guest: ${program##*/} ran from $started s to $(uptime) s" >>"$results"
    if [ "$status" = 0 ]; then
        echo "ok ${program##*/} ran to its end" >>"$results"
    else
        echo "FAIL ${program##*/} ran to its end: exit status $status" >>"$results"
    fi
done

echo "--- rig results ---"
cat "$results"
echo "--- rig done ---"
poweroff -f
