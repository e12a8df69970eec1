#!/usr/bin/env bash
# The AppStream file software centres read: valid to appstreamcli with no
# remark at all (pedantic ones included), joined to the menu entry that is
# installed, with what a centre shows (summary, description, screenshot,
# categories).
# Both it and the package's description name what the program does beyond
# the window: remote ports, the wiring check, the change log.
# Arguments: the metainfo file, the desktop file, CPack's configuration.
set -euo pipefail
metainfo=$1 desktop=$2 cpack_config=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

report=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) ||
    fail "appstreamcli rejects $metainfo: $report"
[[ "$report" == *"Validation was successful." ]] && [[ "$report" != *": "* ]] ||
    fail "appstreamcli has remarks: $report"

id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
[[ "$(basename "$metainfo")" == "$id.metainfo.xml" ]] || fail "file name is not the id $id"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[[ "$launchable" == "$(basename "$desktop")" ]] ||
    fail "launchable '$launchable' is not the desktop file $(basename "$desktop")"
for element in '<summary>' '<description>' '<screenshot type="default">' '<image>https://' \
    '<category>' '<binary>linetester</binary>' '<project_license>MIT</project_license>'; do
    grep -qF "$element" "$metainfo" || fail "no $element"
done
# The same categories as the menu entry.
categories=$(sed -n 's|.*<category>\(.*\)</category>.*|\1;|p' "$metainfo" | tr -d '\n')
grep -qx "Categories=$categories" "$desktop" || fail "categories $categories differ from $desktop"
description=$(sed -n '/^set(CPACK_PACKAGE_DESCRIPTION "/,/")$/p' "$cpack_config")
[[ -n "$description" ]] || fail "no CPACK_PACKAGE_DESCRIPTION in $cpack_config"
for feature in 'remote ports' 'RFC 2217' 'wiring' 'change log'; do
    grep -qF "$feature" "$metainfo" || fail "the metainfo does not mention $feature"
    [[ "$description" == *"$feature"* ]] || fail "the package's description does not mention $feature"
done
echo "metainfo $id: valid, joined to $launchable"
