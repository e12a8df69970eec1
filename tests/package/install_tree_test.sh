#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: every file in its standard place,
# the program finds its library there by itself, the menu entry and the
# manual page are well-formed, and the installed program runs.
# Arguments: the build folder, the installed-program checker.
set -euo pipefail
build=$1 checker=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }

expected=(
    bin/linetester
    lib/linetester/libport.so.1
    share/applications/linetester.desktop
    share/icons/hicolor/scalable/apps/linetester.svg
    share/metainfo/org.example.linetester.metainfo.xml
    share/linetester/translations/linetester_de.qm
    share/locale/de/LC_MESSAGES/linetester-port.mo
    share/man/man1/linetester.1.gz
    share/doc/linetester/copyright
    share/doc/linetester/changelog.gz
)
for file in "${expected[@]}"; do
    [[ -e "$prefix/$file" ]] || fail "not installed: $file"
done
# Only what a user needs: no headers, no development symlink, no tests.
patterns=()
for file in "${expected[@]}" lib/linetester/libport.so.1.0.0; do patterns+=(-e "$file"); done
extra=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort |
    grep -v -x -F "${patterns[@]}" || true)
[[ -z "$extra" ]] || fail "installed beyond the program: $extra"

library=$(ldd "$prefix/bin/linetester" | awk '$1 == "libport.so.1" { print $3 }')
[[ "$library" -ef "$prefix/lib/linetester/libport.so.1" ]] ||
    fail "the program does not find libport.so.1 in its prefix: $(ldd "$prefix/bin/linetester" | grep libport)"
! ldd "$prefix/bin/linetester" | grep 'not found' || fail "a library is missing"

desktop-file-validate "$prefix/share/applications/linetester.desktop" ||
    fail "desktop-file-validate rejects the menu entry"
grep -qx 'Exec=linetester' "$prefix/share/applications/linetester.desktop" || fail "Exec"
grep -qx 'Icon=linetester' "$prefix/share/applications/linetester.desktop" || fail "Icon"

appstreamcli validate --no-net "$prefix/share/metainfo/org.example.linetester.metainfo.xml" ||
    fail "appstreamcli rejects the installed metainfo"

# groff -ww warns of every questionable request; the page must read clean
# and tell what a user needs.
warnings=$(zcat "$prefix/share/man/man1/linetester.1.gz" | groff -man -ww -z 2>&1)
[[ -z "$warnings" ]] || fail "manual page: $warnings"
page=$(zcat "$prefix/share/man/man1/linetester.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 2>/dev/null |
    sed 's/.\x08//g')
for topic in NAME SYNOPSIS DESCRIPTION OPTIONS --port --list --help --version ENVIRONMENT \
    PORT_COMn XDG_CONFIG_HOME FILES linetester.conf loopback dialout SIGTERM 'EXIT STATUS'; do
    grep -q -- "$topic" <<<"$page" || fail "manual page says nothing of $topic"
done

LINETESTER_INSTALLED="$prefix/bin/linetester" "$checker"
