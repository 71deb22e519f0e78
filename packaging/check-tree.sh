#!/usr/bin/env bash
# Checks an installed tree: the menu entry and the AppStream metainfo pass their
# validators, and every icon of the theme is a PNG of its size.
# Usage: check-tree.sh PREFIX   (the installed /usr, for example DESTDIR/usr)
set -euo pipefail
prefix=$1
status=0

fail() {
    echo "FAIL: $*" >&2
    status=1
}

for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "error: $tool is missing; run scripts/setup" >&2; exit 1; }
done

desktop=$prefix/share/applications/telvor-embed.desktop
if [ -f "$desktop" ]; then
    # desktop-file-validate prints hints too; only errors and warnings count.
    report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
    if grep -qE ': (error|warning):' <<<"$report"; then fail "desktop-file-validate: $report"; fi
    [ -n "$report" ] && echo "$report"
    echo "ok: $desktop"
else
    fail "no menu entry $desktop"
fi

shopt -s nullglob
metainfo=("$prefix"/share/metainfo/*.metainfo.xml)
if [ ${#metainfo[@]} -eq 1 ]; then
    appstreamcli validate --no-net --no-color "${metainfo[0]}" || fail "appstreamcli validate ${metainfo[0]}"
else
    fail "expected one metainfo file in $prefix/share/metainfo, found ${#metainfo[@]}"
fi

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }'
}
for size in 16 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/telvor-embed.png
    if [ ! -f "$icon" ]; then
        fail "no icon $icon"
    elif [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' ')" != 89504e470d0a1a0a ]; then
        fail "$icon is not a PNG"
    elif [ "$(png_size "$icon")" != "${size}x${size}" ]; then
        fail "$icon is $(png_size "$icon"), not ${size}x${size}"
    fi
done
[ $status -eq 0 ] && echo "ok: icons 16 to 256 px"
exit $status
