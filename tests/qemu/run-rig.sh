#!/usr/bin/env bash
# The UART rig: boots Debian's stock kernel under QEMU with a second emulated
# 16550 UART (the guest's /dev/ttyS1, driven by Linux's 8250 driver), runs
# the port library and the whole window against it, and judges the results
# together with QEMU's trace of every UART register write. Prints one line a
# row and ends with "N passed, N failed"; exits non-zero when a row failed.
#
# Usage: run-rig.sh PORT_LIBRARY PORT_PROGRAM WINDOW_PROGRAM TRACE_CHECK OFFSCREEN_PLUGIN
#   PORT_LIBRARY     libport.so that both programs must load
#   PORT_PROGRAM     port_on_uart, WINDOW_PROGRAM window_on_uart (guest side)
#   TRACE_CHECK      uart_trace_check (host side)
#   OFFSCREEN_PLUGIN Qt's offscreen platform plugin, for the window
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# == 5)) || { sed -n '2,13p' "$0" >&2; exit 2; }
port_library=$1 port_program=$2 window_program=$3 trace_check=$4 offscreen_plugin=$5

# A failure before the guest has run is one failed row all the same.
give_up() {
    echo "FAIL $1"
    echo "0 passed, 1 failed"
    exit 1
}

# The programs must load the very library under test, not some other copy.
for program in "$port_program" "$window_program"; do
    loaded=$(ldd "$program" | awk '$1 ~ /^libport\.so/ { print $3 }')
    [[ -n "$loaded" && "$(realpath "$loaded")" == "$(realpath "$port_library")" ]] ||
        give_up "${program##*/} loads $port_library: it loads '${loaded:-nothing}'"
done

vmlinux=$(bash "$here/fetch-kernel.sh") || give_up "fetch Debian's kernel"

# LINETESTER_RIG_KEEP=DIR keeps the trace, the console and the initramfs there
# for a closer look.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keep() { [[ -z "${LINETESTER_RIG_KEEP:-}" ]] || { mkdir -p "$LINETESTER_RIG_KEEP" && cp "$work"/* "$LINETESTER_RIG_KEEP"/; }; }
bash "$here/build-initramfs.sh" "$work/initramfs.cpio" "$offscreen_plugin" \
    "$port_program" "$window_program" || give_up "build the guest's initramfs"

# No KVM on CI machines: QEMU emulates the CPU (TCG). -nodefaults leaves out
# the VGA card and network the guest does not need; the console UART (ttyS0)
# writes to a file, the UART under test (ttyS1) is wired to nothing, as the
# guest loops it back inside. "quiet" keeps the kernel off the console while
# the programs run; panic=-1 with -no-reboot ends QEMU if the guest dies.
started=$SECONDS
timeout 240 qemu-system-x86_64 \
    -machine pc -accel tcg -cpu max -m 512M -smp 1 \
    -nodefaults -display none -no-reboot \
    -kernel "$vmlinux" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0 quiet panic=-1" \
    -chardev file,id=console,path="$work/console.log" -serial chardev:console \
    -chardev null,id=far_end -device isa-serial,chardev=far_end,index=1 \
    -trace serial_write -D "$work/trace.log" \
    >"$work/qemu.log" 2>&1
qemu_status=$?
echo "rig: guest ran for $((SECONDS - started)) s (QEMU exit status $qemu_status)"

# The console ends its lines with CR LF.
tr -d '\r' <"$work/console.log" >"$work/console.txt"
sed -n '/^--- rig results ---$/,/^--- rig done ---$/p' "$work/console.txt" >"$work/results"
if ! grep -qx -- '--- rig done ---' "$work/results"; then
    echo "FAIL the guest ran to its end (QEMU exit status $qemu_status)" >>"$work/results"
fi

grep '^guest: ' "$work/results" | sed 's/^guest: /rig: guest: /'
"$trace_check" "$work/trace.log" "$work/results" >"$work/rows"
verdict=$?
keep
# Diagnostics first, so that the count stays the last line.
if ((verdict != 0)); then
    echo "rig: the guest's console, for the failures below:"
    tail -n 60 "$work/console.txt" | sed 's/^/rig:   /'
    sed 's/^/rig: qemu: /' "$work/qemu.log"
fi
cat "$work/rows"
exit "$verdict"
