#!/usr/bin/env bash
# The Debian package's tests, one step per CTest test:
#   build CPACK CONFIG DIR      makes the .deb from the built tree into DIR and unpacks it
#                               into DIR/root with dpkg-deb -x
#   contents DIR WITH_SIM VERSION WITH_CLI
#                               checks the package's fields and the files it holds, and that
#                               the unpacked command-line programs tell their version
#   lintian DIR                 runs lintian on the package; any error fails
#   validate DIR WITH_SIM       runs the menu entry and metainfo validators on DIR/root
#   window DIR WITH_SIM         starts the unpacked telvor-embed under xvfb-run and checks
#                               that its window appears with its caption and a 32 x 32 icon
#   window_untranslated DIR WITH_SIM
#                               the same on a Chinese desktop with Qt's translations out of
#                               sight, as on a system installed without the package's
#                               Recommends (qt6-translations-l10n)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
step=$1
shift

build() {
    local cpack=$1 config=$2 dir=$3 debs
    rm -rf "$dir"
    mkdir -p "$dir"
    "$cpack" --config "$config" -G DEB -B "$dir/cpack" >"$dir/cpack.log" 2>&1 ||
        { cat "$dir/cpack.log" >&2; return 1; }
    debs=("$dir"/cpack/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one .deb, got: ${debs[*]}" >&2; return 1; }
    ln -s "${debs[0]}" "$dir/package.deb"
    dpkg-deb -x "$dir/package.deb" "$dir/root"
    echo "made and unpacked $(basename "${debs[0]}")"
}

contents() {
    local dir=$1 with_sim=$2 version=$3 with_cli=$4 deb=$1/package.deb root=$1/root status=0 field expected file
    expected=telvor-embed_${version}_$(dpkg --print-architecture).deb
    [ "$(basename "$(readlink "$deb")")" = "$expected" ] ||
        { echo "FAIL: package file is $(basename "$(readlink "$deb")"), not $expected" >&2; status=1; }
    for field in Package=telvor-embed Version=$version Section=net; do
        expected=${field#*=}
        [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "$expected" ] ||
            { echo "FAIL: ${field%%=*} is not $expected" >&2; status=1; }
    done
    local depends recommends depended
    depends=$(dpkg-deb -f "$deb" Depends)
    depended=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
    # The libraries as dpkg-shlibdeps finds them, and what Qt loads that it cannot see.
    for expected in libc6 libgcc-s1 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 \
        libqt6network6 qt6-qpa-plugins fonts-wqy-microhei libqt6sql6 libqt6sql6-sqlite \
        libmicrohttpd12; do
        grep -qxF "$expected" <<<"$depended" ||
            { echo "FAIL: Depends lacks $expected: $depends" >&2; status=1; }
    done
    # The translations and the PostgreSQL driver are a choice of whoever installs:
    # recommended, never required.
    recommends=$(dpkg-deb -f "$deb" Recommends)
    [ "$recommends" = "qt6-translations-l10n, libqt6sql6-psql (>= 6.4)" ] ||
        { echo "FAIL: Recommends is \"$recommends\", not the translations and the PostgreSQL driver" >&2; status=1; }
    if grep -q libqt6sql6-psql <<<"$depends"; then
        echo "FAIL: Depends requires libqt6sql6-psql: $depends" >&2
        status=1
    fi
    if grep -q qt6-translations-l10n <<<"$depends"; then
        echo "FAIL: Depends requires qt6-translations-l10n: $depends" >&2
        status=1
    fi
    # No invented address where users see it: no home page until there is one.
    [ -z "$(dpkg-deb -f "$deb" Homepage)" ] ||
        { echo "FAIL: the package names a Homepage" >&2; status=1; }
    if grep -qE '<url|example\.' "$root"/usr/share/metainfo/*.metainfo.xml; then
        echo "FAIL: the metainfo names an address" >&2
        status=1
    fi
    local files=(usr/bin/telvor-embed usr/share/applications/telvor-embed.desktop
        usr/share/man/man1/telvor-embed.1.gz usr/share/doc/telvor-embed/copyright
        usr/share/doc/telvor-embed/changelog.gz usr/bin/telvor-gateway
        usr/share/man/man8/telvor-gateway.8.gz usr/lib/systemd/system/telvor-gateway.service
        etc/telvor/gateway.conf)
    [ "$with_sim" = ON ] && files+=(usr/bin/telvor-sim usr/share/man/man1/telvor-sim.1.gz)
    [ "$with_cli" = ON ] && files+=(usr/bin/telvor usr/share/man/man1/telvor.1.gz)
    for file in "${files[@]}"; do
        [ -f "$root/$file" ] || { echo "FAIL: the package lacks /$file" >&2; status=1; }
    done
    # The example configuration survives upgrades; the service is left for the admin to enable.
    dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null | grep -qx /etc/telvor/gateway.conf ||
        { echo "FAIL: /etc/telvor/gateway.conf is not a conffile" >&2; status=1; }
    for file in "$root"/usr/share/man/man1/*.1.gz "$root"/usr/share/man/man8/*.8.gz; do
        zcat "$file" | grep -q '^\.TH ' || { echo "FAIL: $file is no man page" >&2; status=1; }
    done
    if [ "$with_sim" = ON ] && [ -x "$root/usr/bin/telvor-sim" ]; then
        "$root/usr/bin/telvor-sim" --version | grep -qxF "telvor-sim $version" ||
            { echo "FAIL: telvor-sim --version does not say $version" >&2; status=1; }
    fi
    if [ "$with_cli" = ON ] && [ -x "$root/usr/bin/telvor" ]; then
        "$root/usr/bin/telvor" --version | grep -qxF "telvor $version" ||
            { echo "FAIL: telvor --version does not say $version" >&2; status=1; }
        "$root/usr/bin/telvor" help send | grep -qF "Exit status:" ||
            { echo "FAIL: telvor help send names no exit status" >&2; status=1; }
        zcat "$root/usr/share/man/man1/telvor.1.gz" | grep -q '^\.SH EXIT STATUS' ||
            { echo "FAIL: telvor(1) has no EXIT STATUS section" >&2; status=1; }
    fi
    "$root/usr/bin/telvor-gateway" --version | grep -qxF "telvor-gateway $version" ||
        { echo "FAIL: telvor-gateway --version does not say $version" >&2; status=1; }
    [ $status -eq 0 ] && echo "package fields and files present; Depends: $depends; Recommends: $recommends"
    return $status
}

# An error fails the step; warnings are shown. As root lintian says so on standard error,
# which is no finding.
lintian_step() {
    local deb=$1/package.deb report status=0
    command -v lintian >/dev/null || { echo "error: lintian is missing; run scripts/setup" >&2; return 1; }
    report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
    grep -vxF 'running with root privileges is not recommended!' <<<"$report" || true
    [ $status -eq 0 ] || { echo "FAIL: lintian exit status $status" >&2; return 1; }
    echo "lintian: no errors"
}

validate() {
    "$here/check-tree.sh" "$1/root/usr"
}

window() {
    local program=$1/root/usr/bin/telvor-embed
    [ -x "$program" ] || { echo "no $program" >&2; return 1; }
    "$here/../tests/app/smoke-x11.sh" "$program"
}

# Qt looks for its translations where qtpaths6 says; a private mount namespace lays an
# empty directory over that place for this one run, so the system keeps its files. Only the
# program gets the Chinese language: the X tools of the smoke check need a locale that exists.
window_untranslated() {
    local dir=$1 program=$1/root/usr/bin/telvor-embed translations chinese
    [ -x "$program" ] || { echo "no $program" >&2; return 1; }
    chinese=$dir/telvor-embed-zh
    printf '#!/bin/sh\nexec env LC_MESSAGES=zh_CN.UTF-8 "%s"\n' "$program" >"$chinese"
    chmod +x "$chinese"
    translations=$(qtpaths6 --query QT_INSTALL_TRANSLATIONS)
    if [ ! -d "$translations" ]; then
        echo "no Qt translations installed ($translations): the plain start is the case"
        "$here/../tests/app/smoke-x11.sh" "$chinese"
        return
    fi
    local unshare=(unshare -m)
    [ "$(id -u)" -eq 0 ] || unshare=(unshare -r -m)
    # shellcheck disable=SC2016
    "${unshare[@]}" sh -c '
        mount -t tmpfs -o size=1m none "$1" || exit 1
        [ -z "$(ls -A "$1")" ] || { echo "the translations are still in sight" >&2; exit 1; }
        echo "Qt translations hidden: $1 is empty"
        exec "$2" "$3"' sh "$translations" "$here/../tests/app/smoke-x11.sh" "$chinese"
}

case $step in
build) build "$@" ;;
contents) contents "$@" ;;
lintian) lintian_step "$@" ;;
validate) validate "$@" ;;
window) window "$@" ;;
window_untranslated) window_untranslated "$@" ;;
*) echo "unknown step $step" >&2; exit 2 ;;
esac
