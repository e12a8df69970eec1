#!/usr/bin/env bash
# Shows that the UART rig catches a broken library: builds the committed
# sources once more in a temporary folder with one deliberate fault patched
# into the port library, runs the rig on that build, and succeeds only if the
# rig fails rows. Nothing here touches the repository or its builds. Not part
# of the test suite: a check of the rig itself, run by hand, a few minutes each.
#
# Usage: sabotage.sh FAULT    (FAULT: dtr-switches-rts, txd-never-breaks,
#                              parity-ignored)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
fault=${1:-}

# Each fault: the file to patch and a sed script that plants it.
case "$fault" in
    dtr-switches-rts)
        file=port/port.cpp
        patch='/^void DTR(/s/OutputLine::Dtr/OutputLine::Rts/' ;;
    txd-never-breaks)
        file=port/serial_device.cpp
        patch='s/on ? TIOCSBRK : TIOCCBRK/TIOCCBRK/' ;;
    parity-ignored)
        file=port/serial_device.cpp
        patch='/port\.setParity(/d' ;;
    *)
        sed -n '2,10p' "$0" >&2
        exit 2 ;;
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

cmake -S "$work" -B "$work/build" -G Ninja -DLINETESTER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$work/build" -j 2 --target port port_on_uart window_on_uart uart_trace_check >/dev/null

# The rig exactly as CTest runs it, on the sabotaged build. It must fail rows
# about the lines, not fail to run at all.
ctest --test-dir "$work/build" -R '^uart_rig_on_qemu$' --output-on-failure >"$work/rig.out" || true
grep -E '^(FAIL|[0-9]+ passed)' "$work/rig.out" | sed 's/^/sabotage: rig: /'
if ! grep -q '^ok port_on_uart ran to its end' "$work/rig.out" ||
    ! grep -q '^ok window_on_uart ran to its end' "$work/rig.out"; then
    echo "sabotage: the rig did not run through; see:" && cat "$work/rig.out"
    exit 1
fi
if grep -qE '^[0-9]+ passed, 0 failed$' "$work/rig.out"; then
    echo "sabotage: the rig passed a library with $fault"
    exit 1
fi
echo "sabotage: the rig caught $fault"
