#!/bin/busybox sh
# shellcheck shell=dash
# /init of the QEMU rigs' guests: loads the kernel modules that /rig/modules
# lists, in its order, runs the programs that /rig/programs lists, one after
# the other, then prints their results on the console (ttyS0) and powers off.
#
# Nothing may reach the console while the programs run: QEMU's register trace
# does not say which UART was written, so the UART rig's host can only read
# it as the UART under test's if the console UART stays silent meanwhile.
# Everything the programs print therefore waits in a file until they are done.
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

# Debian's kernel ships no modules.dep; the list is already in dependency order.
if [ -s /rig/modules ]; then
    while read -r module; do
        insmod "/lib/rig-modules/$module.ko" 2>>"$results" ||
            echo "FAIL load the kernel module $module" >>"$results"
    done </rig/modules
    echo "guest: modules loaded at $(uptime) s" >>"$results"
fi

while read -r program; do
    started=$(uptime)
    "/rig/$program" >>"$results" 2>&1
    status=$?
    echo "guest: $program ran from $started s to $(uptime) s" >>"$results"
    if [ "$status" = 0 ]; then
        echo "ok $program ran to its end" >>"$results"
    else
        echo "FAIL $program ran to its end: exit status $status" >>"$results"
    fi
done </rig/programs

echo "--- rig results ---"
cat "$results"
echo "--- rig done ---"
poweroff -f
