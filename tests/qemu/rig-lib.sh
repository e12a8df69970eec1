# shellcheck shell=bash
# What the QEMU rigs' run scripts share; sourced by run-rig.sh and
# run-usb-rig.sh, after they have set "here" to this folder.
: "${here:?run scripts set it to this folder}"

# A failure before the guest has run is one failed row all the same.
rig_give_up() {
    echo "FAIL $1"
    echo "0 passed, 1 failed"
    exit 1
}

# rig_check_library PORT_LIBRARY PROGRAM...: the programs must load the very
# library under test, not some other copy.
rig_check_library() {
    local library=$1 program loaded
    shift
    for program in "$@"; do
        loaded=$(ldd "$program" | awk '$1 ~ /^libport\.so/ { print $3 }')
        [[ -n "$loaded" && "$(realpath "$loaded")" == "$(realpath "$library")" ]] ||
            rig_give_up "${program##*/} loads $library: it loads '${loaded:-nothing}'"
    done
}

# rig_start: the kernel's folder in $kernel and a work folder in $work, which
# LINETESTER_RIG_KEEP=DIR keeps (trace, console, initramfs) for a closer look.
rig_start() {
    kernel=$(bash "$here/fetch-kernel.sh") || rig_give_up "fetch Debian's kernel"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
}
rig_keep() {
    [[ -z "${LINETESTER_RIG_KEEP:-}" ]] ||
        { mkdir -p "$LINETESTER_RIG_KEEP" && cp -r "$work"/. "$LINETESTER_RIG_KEEP"/; }
}

# QEMU's arguments for the guest itself. No KVM on CI machines: QEMU emulates
# the CPU (TCG). -nodefaults leaves out the VGA card and network the guest
# does not need; the console UART (ttyS0) writes to a file. "quiet" keeps the
# kernel off the console while the programs run; panic=-1 with -no-reboot
# ends QEMU if the guest dies. Arguments: more for the kernel's command line.
rig_guest_arguments() {
    # shellcheck disable=SC2034  # read by the run script that sourced this
    rig_guest=(
        -machine pc -accel tcg -cpu max -m 512M -smp 1
        -nodefaults -display none -no-reboot
        -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio"
        -append "console=ttyS0 quiet panic=-1${*:+ $*}"
        -chardev "file,id=console,path=$work/console.log" -serial chardev:console
    )
}

# rig_results QEMU_STATUS: the guest's results section into $work/results,
# with a failed row if the guest did not reach its end, and its timings.
rig_results() {
    # The console ends its lines with CR LF.
    tr -d '\r' <"$work/console.log" >"$work/console.txt"
    sed -n '/^--- rig results ---$/,/^--- rig done ---$/p' "$work/console.txt" >"$work/results"
    if ! grep -qx -- '--- rig done ---' "$work/results"; then
        echo "FAIL the guest ran to its end (QEMU exit status $1)" >>"$work/results"
    fi
    grep '^guest: ' "$work/results" | sed 's/^guest: /rig: guest: /'
}

# rig_failure_diagnostics: the end of the console and QEMU's own output.
rig_failure_diagnostics() {
    echo "rig: the guest's console, for the failures below:"
    tail -n 60 "$work/console.txt" | sed 's/^/rig:   /'
    sed 's/^/rig: qemu: /' "$work/qemu.log"
}
