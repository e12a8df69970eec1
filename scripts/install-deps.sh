#!/usr/bin/env bash
# Installs what building (and, with "test", testing) linetester needs on a
# Debian 12 machine. Run as root; safe to run again.
set -euo pipefail

build_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev
    qt6-qpa-plugins   # the X11 platform plugin that shows the window
    libqt6svg6        # Qt's SVG icon plugin: the window's icon
    # Translations: lupdate and lrelease with their CMake package for the
    # program's texts, gettext's msgfmt for the port library's.
    qt6-tools-dev qt6-l10n-tools gettext
    fonts-dejavu-core # a sans-serif face for the captions
    # Qt's own words in the user's language ("Strg+O", "Abbrechen"): Qt
    # ships them apart from its libraries. The package depends on it too, so
    # a source build and the .deb say the same.
    qt6-translations-l10n
)
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-serialport-dev # the fault table's stand-in for another program holding a port
    xvfb xauth xdotool x11-utils imagemagick
    libx11-dev libxtst-dev # end-to-end tests read pixels and click through Xlib/XTest
    openbox # the window manager whose frame the title-bar test measures
    # The UART rig boots Debian's kernel in QEMU on an emulated 16550, with a
    # busybox initramfs packed by cpio; xz unpacks the kernel image.
    qemu-system-x86 busybox-static cpio xz-utils
    # The package tests: CPack finds the libraries with file and
    # dpkg-shlibdeps; the menu entry and the manual page are checked.
    file dpkg-dev desktop-file-utils groff-base
    lintian # the .deb must pass Debian's checker without errors
    appstream # appstreamcli validates the software centres' metainfo
    locales   # localedef makes the German locale that the language tests run in
    # The port listing is proven to open no device by a log of its open calls.
    strace
    # The VCD files (--vcd) are read back by sigrok's own reader.
    sigrok-cli
    # The fuzz targets: clang with its libFuzzer runtime.
    # (ser2net itself is fetched by tests/remote/fetch-ser2net.sh, never
    # installed: its package's configuration opens /dev/ttyS0.)
    clang libclang-rt-14-dev
)

packages=("${build_packages[@]}")
[[ "${1:-}" == test ]] && packages+=("${test_packages[@]}")

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
        missing+=("$package")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
