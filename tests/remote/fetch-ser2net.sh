#!/usr/bin/env bash
# Prints the folder of Debian's ser2net for the remote-port tests, fetching
# it on first use and caching it outside the build tree. The folder holds
#   ser2net        a script that runs the package's binary with its libraries
#   complete       the mark of a whole fetch
#
# ser2net and the libraries it needs that the machine lacks (libgensio4 and
# its own needs) are taken with apt-get download and unpacked with dpkg-deb,
# never installed: installing the package puts a configuration in /etc whose
# connections open /dev/ttyS0 and /dev/ttyS1, and /dev/ttyS0 is the console
# of these machines. The tests run the binary in the foreground with their
# own configuration only.
set -euo pipefail

user_cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
cache=${LINETESTER_SER2NET_CACHE:-${user_cache:-/var/cache}/linetester-ser2net}
folder=$cache/ser2net-4.3.11
# The script that runs the unpacked binary: its libraries, and gensio's
# plugins (serialdev, telnet, ...), which it otherwise looks for in /usr.
write_runner() {
    cat >"$1/ser2net" <<'RUN'
#!/bin/sh
here=$(dirname "$(readlink -f "$0")")
libs=$here/root/usr/lib/x86_64-linux-gnu:$here/root/lib/x86_64-linux-gnu
export GENSIO_LIBRARY_PATH=$here/root/usr/libexec/x86_64-linux-gnu/gensio/2.6.2
LD_LIBRARY_PATH=$libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} exec "$here/root/usr/sbin/ser2net" "$@"
RUN
    chmod +x "$1/ser2net"
}

if [[ -e $folder/complete ]]; then
    write_runner "$folder"
    echo "$folder"
    exit 0
fi

# The package and the libraries of its closure that a Debian 12 desktop
# build machine does not have already.
packages=(ser2net libgensio4 libopenipmi0 libsctp1 libwrap0)

rm -rf "$folder.part"
mkdir -p "$folder.part/debs" "$folder.part/root"
(
    cd "$folder.part/debs"
    apt-get download -q "${packages[@]}" >&2 ||
        { apt-get update -q >&2 && apt-get download -q "${packages[@]}" >&2; }
)
for deb in "$folder.part"/debs/*.deb; do
    dpkg-deb -x "$deb" "$folder.part/root"
done
# No file of the package's /etc is ever read: the tests pass -c with their own.
rm -rf "$folder.part/root/etc" "$folder.part/root/lib/systemd"

write_runner "$folder.part"
"$folder.part/ser2net" -v >&2
touch "$folder.part/complete"
rm -rf "$folder"
mv "$folder.part" "$folder"
echo "$folder"
