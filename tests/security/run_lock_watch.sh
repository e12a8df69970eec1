#!/usr/bin/env bash
# The machine's lock folder before and after the test run: no test may leave
# a file in it (each points PORT_LOCK_DIR at a folder of its own).
#   run_lock_watch.sh snapshot STATE   remember what /run/lock holds
#   run_lock_watch.sh compare STATE    fail, naming them, if files were added
set -euo pipefail
folder=${RUN_LOCK_FOLDER:-/run/lock}
listing() { find "$folder" -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null | LC_ALL=C sort; }
case "$1" in
snapshot) listing >"$2" ;;
compare)
    added=$(LC_ALL=C comm -13 "$2" <(listing))
    if [ -n "$added" ]; then
        echo "the test run left files in $folder:" $added >&2
        exit 1
    fi
    echo "nothing added to $folder"
    ;;
*) echo "usage: $0 snapshot|compare STATE" >&2; exit 2 ;;
esac
