#!/usr/bin/env bash
# Prints the folder of the QEMU rigs' guest kernel, fetching it on first use
# and caching it outside the build tree so that later runs on the same machine
# boot at once. The folder holds:
#   vmlinux              Debian's stock kernel, uncompressed (ELF)
#   modules/NAME.ko      the USB modules the adapter rigs load
#   modules/NAME.depends the modules NAME needs loaded first, one a line
#
# The kernel is Debian's own stock one: the package that linux-image-amd64
# depends on, taken with apt-get download and unpacked with dpkg-deb, never
# installed (installing runs initramfs-tools for minutes and changes the
# machine's boot setup). Its 8250 driver is built in; USB is all modules, and
# the package ships no modules.dep, so each module's needs are read from its
# own .modinfo section here. QEMU can boot the ELF vmlinux inside the
# package's compressed bzImage directly (PVH entry), which skips the
# decompressor that is slow under software emulation.
set -euo pipefail

user_cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
cache=${LINETESTER_QEMU_CACHE:-${user_cache:-/var/cache}/linetester-qemu}
mkdir -p "$cache"

# The folders under drivers/usb whose modules are kept: the bus, the host
# controllers, the serial adapters, the class drivers (cdc_acm), the bus
# monitor (usbmon) and the gadget side with its software host controller
# (dummy_hcd, libcomposite, usb_f_acm, in folders below gadget/).
usb_folders=(common core host serial class mon gadget)
# Modules a complete folder must hold: a folder fetched by an earlier version
# of this script, which kept fewer, is fetched again.
required_modules=(ftdi_sio cdc-acm usbmon dummy_hcd usb_f_acm)

# Any kernel fetched before serves: the rigs need the 8250 driver and the USB
# modules, not the newest kernel, and asking apt costs seconds on every run.
# A folder is complete once its "complete" mark is there.
shopt -s nullglob
holds_required_modules() {
    local module
    for module in "${required_modules[@]}"; do
        [[ -s "$1/modules/$module.ko" ]] || return 1
    done
}
cached=("$cache"/linux-*/complete)
for ((index = ${#cached[@]} - 1; index >= 0; --index)); do
    folder=$(dirname "${cached[index]}")
    if holds_required_modules "$folder"; then
        echo "$folder"
        exit 0
    fi
done

# Which kernel linux-image-amd64 stands for; apt's lists may not be there yet
# on a fresh machine, so fetch them once if the answer is empty.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}
package=$(kernel_package)
if [[ -z "$package" ]]; then
    apt-get update -q >&2
    package=$(kernel_package)
fi
[[ -n "$package" ]] || { echo "fetch-kernel: cannot find Debian's linux-image-amd64" >&2; exit 1; }

kernel="$cache/linux-${package#linux-image-}"
# Two test runs on one machine may start together; one fetches, the other waits.
exec 9>"$cache/lock"
flock 9
if [[ ! -e "$kernel/complete" ]] || ! holds_required_modules "$kernel"; then
    work=$(mktemp -d "$cache/fetch.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    # Downloading as root into a private folder: apt's sandbox user could not
    # write there.
    (cd "$work" && apt-get download -q -o APT::Sandbox::User=root "$package" >&2)
    # (tar's "*" matches "/" too, so gadget/ takes its subfolders along.)
    # configfs, where the gadget is put together, is a module on some kernels.
    patterns=('./boot/vmlinuz-*' './lib/modules/*/kernel/fs/configfs/*.ko')
    for folder in "${usb_folders[@]}"; do
        patterns+=("./lib/modules/*/kernel/drivers/usb/$folder/*.ko")
    done
    dpkg-deb --fsys-tarfile "$work"/"$package"_*.deb |
        tar -x -C "$work" --wildcards "${patterns[@]}"
    bzimage=$(ls "$work"/boot/vmlinuz-*)

    # Debian compresses the x86 kernel with xz: the payload starts at the
    # first xz stream header; whatever follows that stream is not kernel.
    offset=$(LC_ALL=C grep -obUaP -m 1 '\xfd7zXZ\x00' "$bzimage" | cut -d: -f1 | head -n 1)
    [[ -n "$offset" ]] || { echo "fetch-kernel: no xz payload in $bzimage" >&2; exit 1; }
    # (xz stops reading at the stream's end, so tail is not waited for.)
    mkdir -p "$work/out/modules"
    xz -dc --single-stream <(tail -c +$((offset + 1)) "$bzimage") >"$work/out/vmlinux"
    [[ "$(head -c 4 "$work/out/vmlinux" | od -An -tx1 | tr -d ' ')" == 7f454c46 ]] ||
        { echo "fetch-kernel: the payload of $bzimage is not an ELF kernel" >&2; exit 1; }

    # Module names use "_" where file names may use "-" (usb-common.ko is the
    # module usb_common); both rigs and insmod go by the file name.
    shopt -s globstar
    for module in "$work"/lib/modules/*/kernel/**/*.ko; do
        name=$(basename "$module" .ko)
        cp "$module" "$work/out/modules/$name.ko"
        objcopy -O binary --only-section=.modinfo "$module" /dev/stdout | tr '\0' '\n' |
            sed -n 's/^depends=//p' | tr ',' '\n' | sed '/^$/d' >"$work/out/modules/$name.depends"
    done
    for module in "${required_modules[@]}"; do
        [[ -s "$work/out/modules/$module.ko" ]] ||
            { echo "fetch-kernel: $package has no $module module" >&2; exit 1; }
    done

    touch "$work/out/complete"
    rm -rf "$kernel"
    mv "$work/out" "$kernel"
    # Earlier versions of this script kept the bare kernel as vmlinux-VERSION.
    rm -f "$cache"/vmlinux-*
fi
echo "$kernel"
