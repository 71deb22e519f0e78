#!/usr/bin/env bash
# The Debian package's tests, one step per CTest test:
#   build CPACK CONFIG DIR      makes the .deb from the built tree into DIR and unpacks it
#                               into DIR/root with dpkg-deb -x
#   contents DIR WITH_SIM VERSION WITH_CLI
#                               checks the package's fields and the files it holds, and that
#                               the unpacked command-line programs tell their version
#   validate DIR WITH_SIM       runs the menu entry and metainfo validators on DIR/root
#   window DIR WITH_SIM         starts the unpacked telvor-embed under xvfb-run and checks
#                               that its window appears with its caption and a 32 x 32 icon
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
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    for expected in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 qt6-qpa-plugins fonts-wqy-microhei; do
        grep -qE "(^|, )$expected( |,|$)" <<<"$depends" ||
            { echo "FAIL: Depends lacks $expected: $depends" >&2; status=1; }
    done
    local files=(usr/bin/telvor-embed usr/share/applications/telvor-embed.desktop
        usr/share/man/man1/telvor-embed.1.gz)
    [ "$with_sim" = ON ] && files+=(usr/bin/telvor-sim usr/share/man/man1/telvor-sim.1.gz)
    [ "$with_cli" = ON ] && files+=(usr/bin/telvor usr/share/man/man1/telvor.1.gz)
    for file in "${files[@]}"; do
        [ -f "$root/$file" ] || { echo "FAIL: the package lacks /$file" >&2; status=1; }
    done
    for file in "$root"/usr/share/man/man1/*.1.gz; do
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
    [ $status -eq 0 ] && echo "package fields and files present; Depends: $depends"
    return $status
}

validate() {
    "$here/check-tree.sh" "$1/root/usr"
}

window() {
    local program=$1/root/usr/bin/telvor-embed
    [ -x "$program" ] || { echo "no $program" >&2; return 1; }
    "$here/../tests/app/smoke-x11.sh" "$program"
}

case $step in
build) build "$@" ;;
contents) contents "$@" ;;
validate) validate "$@" ;;
window) window "$@" ;;
*) echo "unknown step $step" >&2; exit 2 ;;
esac
