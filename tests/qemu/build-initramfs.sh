#!/usr/bin/env bash
# Builds the rig guest's initramfs: busybox, our /init, the programs under
# test with every shared library ldd finds for them (libport.so, Qt, the C++
# runtime), and Qt's offscreen platform plugin for the window.
#
# Usage: build-initramfs.sh OUTPUT.cpio QT_OFFSCREEN_PLUGIN PROGRAM...
#
# Libraries land at the very paths ldd resolved on this machine, so the
# guest's loader finds them as the host's would, RPATHs included. The archive
# stays uncompressed: unpacking it is far quicker in the emulated guest than
# decompressing, and QEMU loads it into guest memory in a moment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
output=$1
offscreen_plugin=$2
shift 2

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,rig}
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
done
# Qt looks for the plugin where the host's Qt keeps it.
copy_at_same_path "$offscreen_plugin"
# Every library any of them loads ("name => /path (addr)"), and the ELF
# interpreter ("/path (addr)").
ldd "$@" "$offscreen_plugin" |
    awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// && $2 ~ /^\(0x/ { print $1 }' |
    sort -u | while read -r library; do copy_at_same_path "$library"; done

(cd "$root" && find . -mindepth 1 | cpio -o -H newc --quiet) >"$output"
