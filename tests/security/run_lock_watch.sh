#!/usr/bin/env bash
# What the test run may not leave behind, before and after it: a file in the
# machine's lock folder (each test points PORT_LOCK_DIR at a folder of its
# own), or a change to the user's own settings (each test that starts the
# window points XDG_CONFIG_HOME at a folder of its own).
#   run_lock_watch.sh snapshot STATE   remember what both hold
#   run_lock_watch.sh compare STATE    fail, naming them, if anything changed
set -euo pipefail
folder=${RUN_LOCK_FOLDER:-/run/lock}
settings=${XDG_CONFIG_HOME:-$HOME/.config}/linetester
listing() {
    find "$folder" -mindepth 1 -maxdepth 1 -printf 'lock folder: %f\n' 2>/dev/null || true
    find "$settings" -printf 'settings: %p %s %T@\n' 2>/dev/null || true
}
case "$1" in
snapshot) listing | LC_ALL=C sort >"$2" ;;
compare)
    added=$(LC_ALL=C comm -13 "$2" <(listing | LC_ALL=C sort))
    if [ -n "$added" ]; then
        echo "the test run left behind:" >&2
        echo "$added" >&2
        exit 1
    fi
    echo "nothing added to $folder, $settings unchanged"
    ;;
*) echo "usage: $0 snapshot|compare STATE" >&2; exit 2 ;;
esac
