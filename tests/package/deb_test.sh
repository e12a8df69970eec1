#!/usr/bin/env bash
# Builds the .deb, installs it with apt-get on this machine as a user would
# (its Recommends too), starts the installed program, and leaves the machine
# as it found it: the package is purged, and so is every package that came
# with it, so no later test can lean on what this one installed. Installing
# needs root; without it the test is skipped (exit 77).
# Arguments: the build folder, the installed-program checker.
set -euo pipefail
build=$1 checker=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(id -u) == 0 ]] || skip "installing a package needs root"
dpkg-query -W -f='${Status}' linetester 2>/dev/null | grep -q 'ok installed' &&
    skip "linetester is installed on this machine already; the test would replace it"

# In one collation, for comm.
installed() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture}\n' |
        awk '$1 == "ii" { print $2 }' | LC_ALL=C sort
}
work=$(mktemp -d)
installed >"$work/before"
# Every package installed since the test began, linetester among them,
# purged in one call.
restore() {
    local added
    added=$(installed | LC_ALL=C comm -13 "$work/before" -)
    [[ -z "$added" ]] && return 0
    # shellcheck disable=SC2086 # one name a word
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $added >/dev/null
}
cleanup() {
    restore || echo "could not purge what the test installed" >&2
    rm -rf "$work"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >/dev/null
debs=("$work"/linetester_*.deb)
[[ -f "${debs[0]}" ]] || fail "cpack made no linetester_*.deb"
deb=${debs[0]}
dpkg-deb --info "$deb"

# Debian's own checker: no errors (a copyright file, a changelog, a real
# maintainer, ...). Its warnings are printed for the reader.
command -v lintian >/dev/null || fail "lintian is missing: bash scripts/install-deps.sh test"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian finds errors in the package"

# dpkg-shlibdeps fills in the libraries; the X11 platform plugin no library
# links to must be there by hand.
depends=$(dpkg-deb --field "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins libqt6svg6 \
    qt6-translations-l10n; do
    grep -qxF "$package" <<<"$names" || fail "Depends lacks $package: $depends"
done
# The serial library works with termios alone.
! grep -qxF libqt6serialport6 <<<"$names" || fail "Depends names Qt SerialPort: $depends"
[[ $(dpkg-deb --field "$deb" Package) == linetester ]] || fail "package name"

DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" ||
    fail "apt-get cannot install the package"

[[ -x /usr/bin/linetester ]] || fail "no /usr/bin/linetester"
! ldd /usr/bin/linetester | grep 'not found' || fail "a library is missing"
desktop-file-validate /usr/share/applications/linetester.desktop ||
    fail "desktop-file-validate rejects the menu entry"
[[ -f /usr/share/icons/hicolor/scalable/apps/linetester.svg ]] || fail "no icon"
[[ -f /usr/share/man/man1/linetester.1.gz ]] || fail "no manual page"
# The package's own metainfo, whatever else the machine has installed.
mapfile -t metainfo < <(dpkg -L linetester | grep -E '^/usr/share/metainfo/[^/]+\.metainfo\.xml$')
((${#metainfo[@]} == 1)) || fail "the package installs ${#metainfo[@]} metainfo files, not one"
grep -q '<launchable type="desktop-id">linetester.desktop<' "${metainfo[0]}" ||
    fail "${metainfo[0]} does not launch linetester.desktop"
appstreamcli validate --no-net "${metainfo[0]}" || fail "appstreamcli rejects ${metainfo[0]}"
grep -q '^MIT License$' /usr/share/doc/linetester/copyright || fail "no MIT licence as copyright file"
zgrep -q '^linetester (' /usr/share/doc/linetester/changelog.gz || fail "no changelog"

LINETESTER_INSTALLED=/usr/bin/linetester "$checker"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -q linetester
[[ ! -e /usr/bin/linetester ]] || fail "apt-get purge left /usr/bin/linetester"
restore
installed | diff "$work/before" - || fail "the machine's packages differ from before the test"
