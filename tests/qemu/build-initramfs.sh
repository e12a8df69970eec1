#!/usr/bin/env bash
# Builds a QEMU rig guest's initramfs: busybox, our /init (guest-init.sh), the
# programs under test with every shared library ldd finds for them
# (libport.so, Qt, the C++ runtime), and what a rig asks for besides: Qt's
# offscreen platform plugin for the window, kernel modules.
#
# Usage: build-initramfs.sh [-p QT_PLUGIN] [-x PROGRAM] [-k KERNEL_DIR -m MODULE]... \
#            OUTPUT.cpio PROGRAM...
#   -p QT_PLUGIN   a Qt plugin the programs load (the offscreen platform)
#   -x PROGRAM     a program the programs start themselves (linetester),
#                  put in /rig with its libraries but not run by /init
#   -k KERNEL_DIR  the folder fetch-kernel.sh printed
#   -m MODULE      a module of it to load at boot ("ftdi_sio"), after the
#                  modules it needs; may be given more than once
# The programs run in the order given.
#
# Libraries land at the very paths ldd resolved on this machine, so the
# guest's loader finds them as the host's would, RPATHs included. The archive
# stays uncompressed: unpacking it is far quicker in the emulated guest than
# decompressing, and QEMU loads it into guest memory in a moment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plugins=() extras=() modules=() kernel=
while getopts 'p:x:k:m:' option; do
    case "$option" in
        p) plugins+=("$OPTARG") ;;
        x) extras+=("$OPTARG") ;;
        k) kernel=$OPTARG ;;
        m) modules+=("$OPTARG") ;;
        *) sed -n '6,15p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
(($# >= 2)) || { sed -n '6,15p' "$0" >&2; exit 2; }
output=$1
shift

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,rig,lib/rig-modules}
cp /bin/busybox "$root/bin/busybox"
cp "$here/guest-init.sh" "$root/init"
chmod 755 "$root/init"

# A hard link where the file system allows, as it is only read from here.
copy_at_same_path() {
    mkdir -p "$root$(dirname "$1")"
    ln "$(realpath "$1")" "$root$1" 2>/dev/null || cp -L "$1" "$root$1"
}

for program in "$@"; do
    cp "$program" "$root/rig/"
    basename "$program" >>"$root/rig/programs"
done
for program in ${extras[@]+"${extras[@]}"}; do cp "$program" "$root/rig/"; done
# Qt looks for a plugin where the host's Qt keeps it.
for plugin in ${plugins[@]+"${plugins[@]}"}; do copy_at_same_path "$plugin"; done
# Every library any of them loads ("name => /path (addr)"), and the ELF
# interpreter ("/path (addr)").
ldd "$@" ${extras[@]+"${extras[@]}"} ${plugins[@]+"${plugins[@]}"} |
    awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// && $2 ~ /^\(0x/ { print $1 }' |
    sort -u | while read -r library; do copy_at_same_path "$library"; done

# Each module after the modules it needs (fetch-kernel.sh wrote them down),
# each once.
touch "$root/rig/modules"
add_module() {
    grep -qx -- "$1" "$root/rig/modules" && return
    [[ -s "$kernel/modules/$1.ko" ]] ||
        { echo "build-initramfs: no module $1 in '$kernel'" >&2; exit 1; }
    local needed
    while read -r needed; do add_module "$needed"; done <"$kernel/modules/$1.depends"
    cp "$kernel/modules/$1.ko" "$root/lib/rig-modules/"
    echo "$1" >>"$root/rig/modules"
}
for module in ${modules[@]+"${modules[@]}"}; do add_module "$module"; done

(cd "$root" && find . -mindepth 1 | cpio -o -H newc --quiet) >"$output"
