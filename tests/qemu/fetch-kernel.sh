#!/usr/bin/env bash
# Prints the path of an uncompressed Debian kernel (ELF vmlinux) for the UART
# rig, fetching it on first use and caching it outside the build tree so that
# later runs on the same machine boot at once.
#
# The kernel is Debian's own stock one, whose 8250 driver is built in: the
# package that linux-image-amd64 depends on, taken with apt-get download and
# unpacked with dpkg-deb, never installed (installing runs initramfs-tools for
# minutes and changes the machine's boot setup). QEMU can boot the ELF vmlinux
# inside the package's compressed bzImage directly (PVH entry), which skips
# the decompressor that is slow under software emulation.
set -euo pipefail

user_cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
cache=${LINETESTER_QEMU_CACHE:-${user_cache:-/var/cache}/linetester-qemu}
mkdir -p "$cache"

# Any kernel fetched before serves: the rig needs the 8250 driver, not the
# newest kernel, and asking apt costs seconds on every run.
shopt -s nullglob
cached=("$cache"/vmlinux-*)
if ((${#cached[@]})); then
    echo "${cached[-1]}"
    exit 0
fi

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

vmlinux="$cache/vmlinux-${package#linux-image-}"
# Two test runs on one machine may start together; one fetches, the other waits.
exec 9>"$cache/lock"
flock 9
if [[ ! -s "$vmlinux" ]]; then
    work=$(mktemp -d "$cache/fetch.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    # Downloading as root into a private folder: apt's sandbox user could not
    # write there.
    (cd "$work" && apt-get download -q -o APT::Sandbox::User=root "$package" >&2)
    dpkg-deb --fsys-tarfile "$work"/"$package"_*.deb |
        tar -x -C "$work" --wildcards './boot/vmlinuz-*'
    bzimage=$(ls "$work"/boot/vmlinuz-*)

    # Debian compresses the x86 kernel with xz: the payload starts at the
    # first xz stream header; whatever follows that stream is not kernel.
    offset=$(LC_ALL=C grep -obUaP -m 1 '\xfd7zXZ\x00' "$bzimage" | cut -d: -f1 | head -n 1)
    [[ -n "$offset" ]] || { echo "fetch-kernel: no xz payload in $bzimage" >&2; exit 1; }
    # (xz stops reading at the stream's end, so tail is not waited for.)
    xz -dc --single-stream <(tail -c +$((offset + 1)) "$bzimage") >"$work/vmlinux"
    [[ "$(head -c 4 "$work/vmlinux" | od -An -tx1 | tr -d ' ')" == 7f454c46 ]] ||
        { echo "fetch-kernel: the payload of $bzimage is not an ELF kernel" >&2; exit 1; }

    mv "$work/vmlinux" "$vmlinux"
fi
echo "$vmlinux"
