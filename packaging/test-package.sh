#!/usr/bin/env bash
# The Debian packages' tests, one step per CTest test. DIR holds what the build step made:
# DIR/cpack/*.deb, a link DIR/PACKAGE.deb to each and each package unpacked alone into
# DIR/PACKAGE/ with dpkg-deb -x.
#   build CPACK CONFIG DIR      makes the four packages from the built tree and unpacks them
#   contents DIR VERSION        checks each package's fields, files, dependencies and scripts,
#                               and that the unpacked command-line programs tell their version
#   lintian DIR                 runs lintian on the packages; an error or a warning fails
#   hardening DIR SANITIZED     runs hardening-check on every binary of the packages
#   validate DIR                runs the menu entry and metainfo validators on telvor-embed
#   window DIR                  starts the unpacked telvor-embed under xvfb-run and checks
#                               that its window appears with its caption and a 32 x 32 icon
#   window_untranslated DIR     the same on a Chinese desktop with Qt's translations out of
#                               sight, as on a system installed without the package's
#                               Recommends (qt6-translations-l10n)
#   reproducible CPACK CONFIG DIR
#                               makes the packages again with the clock an hour later and
#                               compares them byte for byte with the first ones
#   clean_root DIR              in a new minimal Debian root (mmdebstrap), counts what each
#                               package pulls in, installs telvor-gateway alone and checks
#                               that it brought no X, GL or font package
#   nspawn DIR                  boots a Debian root with telvor-gateway and telvor-sim under
#                               systemd-nspawn with a network of its own that has only
#                               loopback, and runs nspawn-check.sh there
# The last two need root, mmdebstrap (and systemd-nspawn) and apt's Debian mirror; without
# them they say why and exit 77, which CTest counts as skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
packages=(telvor-embed telvor telvor-gateway telvor-sim)
skipped=77
step=$1
shift

fail() {
    echo "FAIL: $*" >&2
    status=1
}

# cpack_into DIR COMMAND...: runs the cpack command given, making the packages into DIR.
cpack_into() {
    local dir=$1
    shift
    mkdir -p "$dir"
    "$@" -G DEB -B "$dir" >"$dir.log" 2>&1 || { cat "$dir.log" >&2; return 1; }
}

build() {
    local cpack=$1 config=$2 dir=$3 package debs
    rm -rf "$dir"
    mkdir -p "$dir"
    cpack_into "$dir/cpack" "$cpack" --config "$config"
    for package in "${packages[@]}"; do
        debs=("$dir/cpack/${package}_"*.deb)
        [ -f "${debs[0]}" ] || { echo "no package $package in $dir/cpack" >&2; return 1; }
        ln -s "$(realpath "${debs[0]}")" "$dir/$package.deb"
        dpkg-deb -x "$dir/$package.deb" "$dir/$package"
        echo "made and unpacked $(basename "${debs[0]}")"
    done
}

# The regular files and links a package holds, without the leading "./".
files_of() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort
}

# The package names in a Depends-like field, one a line.
names_in() {
    tr ',|' '\n\n' <<<"$1" | awk 'NF { print $1 }'
}

expected_files() {
    local package=$1 doc=usr/share/doc/$1 size
    echo "$doc/copyright"
    echo "$doc/changelog.gz"
    case $package in
    telvor-embed)
        echo usr/bin/telvor-embed
        echo usr/share/man/man1/telvor-embed.1.gz
        echo usr/share/applications/telvor-embed.desktop
        echo usr/share/metainfo/io.github.telvor.embed.metainfo.xml
        for size in 16 32 48 64 128 256; do
            echo "usr/share/icons/hicolor/${size}x$size/apps/telvor-embed.png"
        done
        ;;
    telvor) printf '%s\n' usr/bin/telvor usr/share/man/man1/telvor.1.gz ;;
    telvor-gateway)
        printf '%s\n' usr/bin/telvor-gateway usr/share/man/man8/telvor-gateway.8.gz \
            usr/lib/systemd/system/telvor-gateway.service etc/telvor/gateway.conf
        ;;
    telvor-sim) printf '%s\n' usr/bin/telvor-sim usr/share/man/man1/telvor-sim.1.gz ;;
    esac
    [ ! -f "$here/lintian/$package" ] || echo "usr/share/lintian/overrides/$package"
}

# What each package's Depends must name (dpkg-shlibdeps finds the libraries; the rest is
# what Qt loads at run time), and what the three programs without a window must not pull.
required_depends() {
    case $1 in
    telvor-embed) echo libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 qt6-qpa-plugins fonts-wqy-microhei ;;
    telvor | telvor-sim) echo libqt6core6 libqt6network6 ;;
    telvor-gateway) echo libqt6core6 libqt6network6 libqt6sql6 libqt6sql6-sqlite libmicrohttpd12 libgnutls30 ;;
    esac
}
window_only='^(libqt6gui6|libqt6widgets6|qt6-qpa-plugins|qt6-translations-l10n|fonts-.*)$'

contents() {
    local dir=$1 version=$2 status=0 package deb field depends recommends name script
    for package in "${packages[@]}"; do
        deb=$dir/$package.deb
        [ "$(basename "$(readlink "$deb")")" = "${package}_${version}_$(dpkg --print-architecture).deb" ] ||
            fail "$package: the file is $(basename "$(readlink "$deb")")"
        for field in Package=$package Version=$version Section=net Source=telvor-embed; do
            [ "$(dpkg-deb -f "$deb" "${field%%=*}")" = "${field#*=}" ] ||
                fail "$package: ${field%%=*} is not ${field#*=}"
        done
        # No invented address where users see it: no home page until there is one.
        [ -z "$(dpkg-deb -f "$deb" Homepage)" ] || fail "$package names a Homepage"
        diff <(expected_files "$package" | sort) <(files_of "$deb") >&2 ||
            fail "$package holds other files than these (< expected, > held)"
        depends=$(dpkg-deb -f "$deb" Depends)
        for name in $(required_depends "$package"); do
            names_in "$depends" | grep -qxF "$name" || fail "$package: Depends lacks $name: $depends"
        done
        if [ "$package" != telvor-embed ] && names_in "$depends" | grep -qE "$window_only"; then
            fail "$package depends on what only the window needs: $depends"
        fi
        echo "$package: Depends: $depends"
        echo "$package: Recommends: $(dpkg-deb -f "$deb" Recommends)"
        # The documents are in the package's own folder; the binaries keep no .comment.
        if readelf -S "$dir/$package/usr/bin/$package" | grep -qF .comment; then
            fail "$package: /usr/bin/$package keeps its .comment section"
        fi
        zcat "$dir/$package"/usr/share/man/man*/*.gz | grep -q '^\.TH ' || fail "$package: no man page"
        if [ "$package" != telvor-gateway ]; then
            for script in preinst postinst prerm postrm; do
                ! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx "./$script" ||
                    fail "$package has a $script"
            done
        fi
    done

    # The window's Recommends is Qt's translations; the gateway's the PostgreSQL driver:
    # each a choice of whoever installs, never required.
    recommends=$(dpkg-deb -f "$dir/telvor-embed.deb" Recommends)
    [ "$recommends" = qt6-translations-l10n ] || fail "telvor-embed recommends \"$recommends\""
    recommends=$(dpkg-deb -f "$dir/telvor-gateway.deb" Recommends)
    [ "$recommends" = "libqt6sql6-psql (>= 6.4)" ] || fail "telvor-gateway recommends \"$recommends\""
    if grep -qE '<url|example\.' "$dir"/telvor-embed/usr/share/metainfo/*.metainfo.xml; then
        fail "the metainfo names an address"
    fi
    gateway_control "$dir/telvor-gateway.deb"

    for package in telvor telvor-gateway telvor-sim; do
        "$dir/$package/usr/bin/$package" --version | grep -qxF "$package $version" ||
            fail "$package --version does not say $version"
    done
    "$dir/telvor/usr/bin/telvor" help send | grep -qF "Exit status:" || fail "telvor help send names no exit status"
    zcat "$dir/telvor/usr/share/man/man1/telvor.1.gz" | grep -q '^\.SH EXIT STATUS' ||
        fail "telvor(1) has no EXIT STATUS section"
    zcat "$dir/telvor-gateway/usr/share/man/man8/telvor-gateway.8.gz" | grep -qF 'usr/lib/systemd/system/telvor\-gateway.service' ||
        fail "telvor-gateway(8) does not name the unit where the package puts it"
    [ $status -ne 0 ] || echo "every package holds its own files and declares what its program loads"
    return $status
}

# The gateway's control part: the example configuration survives upgrades, and the scripts
# register the unit with deb-systemd-helper without enabling it, reload systemd on install
# and removal, and clean up on purge.
gateway_control() {
    local deb=$1 control
    control=$(mktemp -d)
    dpkg-deb -e "$deb" "$control"
    grep -qx /etc/telvor/gateway.conf "$control/conffiles" || fail "/etc/telvor/gateway.conf is not a conffile"
    grep -q 'deb-systemd-helper update-state' "$control/postinst" || fail "postinst registers no unit"
    if grep -qE '^[^#]*deb-systemd-helper enable' "$control/postinst" &&
        ! grep -q 'was-enabled' "$control/postinst"; then
        fail "postinst enables the unit"
    fi
    grep -q 'daemon-reload' "$control/postinst" || fail "postinst reloads no systemd"
    grep -q 'daemon-reload' "$control/postrm" || fail "postrm reloads no systemd"
    grep -q 'deb-systemd-invoke stop' "$control/prerm" || fail "prerm does not stop the gateway"
    grep -q 'deb-systemd-helper purge' "$control/postrm" || fail "postrm does not purge the unit's state"
    rm -rf "$control"
}

# An error or a warning fails the step; as root lintian says so on standard error, which
# is no finding.
lintian_step() {
    local dir=$1 report status=0 package debs=()
    command -v lintian >/dev/null || { echo "error: lintian is missing; run scripts/setup" >&2; return 1; }
    for package in "${packages[@]}"; do debs+=("$dir/$package.deb"); done
    report=$(lintian --fail-on error,warning "${debs[@]}" 2>&1) || status=$?
    grep -vxF 'running with root privileges is not recommended!' <<<"$report" || true
    [ $status -eq 0 ] || { echo "FAIL: lintian exit status $status" >&2; return 1; }
    echo "lintian: no errors, no warnings"
}

# Every check of hardening-check but control-flow protection, which Debian 12's C start
# files cannot give (see cmake/DebianBuildFlags.cmake). hardening-check cannot tell a
# binary whose every fortifiable call was proved safe when it was compiled from one built
# without _FORTIFY_SOURCE: it says "only unprotected functions found" for both. So the
# fortify check is made on the gateway, the program that faces the network, whose
# fortified calls show, and taken as a note for the others.
hardening() {
    local dir=$1 sanitized=$2 status=0 package binary report
    [ "$sanitized" = 0 ] || { echo "skipped: a sanitizer build leaves _FORTIFY_SOURCE out"; exit $skipped; }
    command -v hardening-check >/dev/null || { echo "error: hardening-check is missing; run scripts/setup" >&2; return 1; }
    for package in "${packages[@]}"; do
        binary=$dir/$package/usr/bin/$package
        report=$(hardening-check --nocfprotection --nofortify "$binary" 2>&1) || fail "$report"
        echo "$report"
        if [ "$package" = telvor-gateway ]; then
            report=$(hardening-check --nocfprotection "$binary" 2>&1) || fail "$report"
        fi
    done
    [ $status -ne 0 ] || echo "every binary is hardened"
    return $status
}

validate() {
    "$here/check-tree.sh" "$1/telvor-embed/usr"
}

window() {
    local program=$1/telvor-embed/usr/bin/telvor-embed
    [ -x "$program" ] || { echo "no $program" >&2; return 1; }
    "$here/../tests/app/smoke-x11.sh" "$program"
}

# Qt looks for its translations where qtpaths6 says; a private mount namespace lays an
# empty directory over that place for this one run, so the system keeps its files. Only the
# program gets the Chinese language: the X tools of the smoke check need a locale that exists.
window_untranslated() {
    local dir=$1 program=$1/telvor-embed/usr/bin/telvor-embed translations chinese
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

# The second build runs with the clock an hour on, so that any time that is not
# SOURCE_DATE_EPOCH's would show.
reproducible() {
    local cpack=$1 config=$2 dir=$3 status=0 package again=$3/again
    command -v faketime >/dev/null || { echo "error: faketime is missing; run scripts/setup" >&2; return 1; }
    rm -rf "$again"
    cpack_into "$again" faketime -f +1h "$cpack" --config "$config"
    for package in "${packages[@]}"; do
        cmp "$(readlink "$dir/$package.deb")" "$again/$(basename "$(readlink "$dir/$package.deb")")" ||
            fail "$package differs between two builds of the same tree"
    done
    [ $status -ne 0 ] || echo "two builds an hour apart gave the same bytes: $(cd "$again" && sha256sum ./*.deb | tr '\n' ' ')"
    return $status
}

# apt's own Debian sources (the files that name Debian's archive keyring), for the roots.
debian_sources() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && grep -qE '^[^#]*(deb\.debian\.org|debian-archive-keyring|/debian)' "$file" &&
            echo "$file"
    done
    return 0
}

# Exits 77 with the reason unless a Debian root can be made here: root, mmdebstrap, apt's
# Debian sources, and their mirror answering within 20 s.
need_mirror() {
    local sources uri
    [ "$(id -u)" -eq 0 ] || { echo "skipped: making a Debian root needs root"; exit $skipped; }
    command -v mmdebstrap >/dev/null || { echo "skipped: mmdebstrap is missing (scripts/setup installs it)"; exit $skipped; }
    sources=$(debian_sources | head -1)
    [ -n "$sources" ] || { echo "skipped: apt has no Debian sources here"; exit $skipped; }
    uri=$(grep -oE '(https?|file)://[^ ]+' "$sources" | grep -v snapshot | head -1)
    timeout 20 /usr/lib/apt/apt-helper download-file "${uri%/}/dists/$(suite)/InRelease" \
        "$(mktemp -u)" >/dev/null 2>&1 || {
        echo "skipped: the Debian mirror $uri does not answer from here (a network namespace with only loopback?)"
        exit $skipped
    }
}

suite() {
    . /etc/os-release && echo "$VERSION_CODENAME"
}

# mmdebstrap SUITE TARGET [OPTION...] with apt's own Debian sources.
debian_root() {
    local target=$1 sources=()
    shift
    mapfile -t sources < <(debian_sources)
    timeout 300 mmdebstrap --quiet --variant=minbase "$@" "$(suite)" "$target" "${sources[@]}"
}

# The X, GL and font packages a program without a window must not pull in.
graphical='^(libx11|libxau|libxdmcp|libxcb|libxext|libxrender|libxkb|libxi[0-9]|libxfixes|libxrandr|libxcursor|libxinerama|libxshmfence|libxxf86|libxdamage|libxcomposite|libxtst|libxt[0-9]|libxmu|libxpm|libxft|libice[0-9]|libsm[0-9]|x11-|xkb-data|libgl[0-9x]|libgles|libegl|libopengl|libglvnd|libgbm|libdrm|mesa-|libllvm|libvulkan|libwayland|fonts-|fontconfig|libfontconfig|libfreetype|libharfbuzz|libqt6gui|libqt6widgets|qt6-qpa)'

# Made in a temporary root that mmdebstrap removes when the hook is done; the hook is
# this script's step in_clean_root.
clean_root() {
    local dir=$1 log=$1/clean-root.log
    need_mirror
    debian_root /dev/null --format=null \
        --customize-hook="\"$here/test-package.sh\" in_clean_root \"\$1\" \"$dir\"" >"$log" 2>&1 ||
        { cat "$log" >&2; return 1; }
    grep -v '^I: ' "$log" || true
}

# How many packages apt would install with each package, besides the package itself,
# without and with its Recommends (apt's default), neither of which may bring X, GL or a
# font with the gateway; then telvor-gateway alone installed for real, and started.
in_clean_root() {
    local root=$1 dir=$2 status=0 package before pulled recommends
    mkdir -p "$root/debs"
    for package in "${packages[@]}"; do cp "$dir/$package.deb" "$root/debs/"; done
    printf '%-16s %18s %15s\n' package without-recommends with-recommends
    for package in "${packages[@]}"; do
        printf '%-16s %18s %15s\n' "$package" \
            "$(simulated "$root" "$package" --no-install-recommends | grep -c .)" \
            "$(simulated "$root" "$package" --install-recommends | grep -c .)"
    done
    for recommends in --no-install-recommends --install-recommends; do
        if simulated "$root" telvor-gateway $recommends | grep -E "$graphical" >&2; then
            fail "telvor-gateway ($recommends) would pull the X, GL or font packages above"
        fi
    done
    before=$(chroot "$root" dpkg-query -W -f '${Package}\n' | sort)
    chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        /debs/telvor-gateway.deb >/dev/null 2>&1 || { echo "FAIL: telvor-gateway does not install" >&2; return 1; }
    pulled=$(comm -13 <(echo "$before") <(chroot "$root" dpkg-query -W -f '${Package}\n' | sort))
    if grep -E "$graphical" <<<"$pulled" >&2; then
        fail "telvor-gateway pulled the X, GL or font packages above"
    fi
    chroot "$root" telvor-gateway --version >/dev/null || fail "the installed telvor-gateway does not run"
    [ $status -ne 0 ] ||
        echo "telvor-gateway installed alone: $(grep -c . <<<"$pulled") packages with it, none of X, GL or fonts"
    return $status
}

# The packages apt would install with PACKAGE, PACKAGE itself left out.
simulated() {
    local root=$1 package=$2 recommends=$3
    chroot "$root" apt-get install --simulate -q "$recommends" "/debs/$package.deb" |
        awk -v self="$package" '$1 == "Inst" && $2 != self { print $2 }'
}

# The root stays in DIR/nspawn-root for the boot and is removed after it.
nspawn() {
    local dir=$1 root=$1/nspawn-root log=$1/nspawn.log results=$1/nspawn-results report
    need_mirror
    command -v systemd-nspawn >/dev/null || { echo "skipped: systemd-nspawn is missing (package systemd-container)"; exit $skipped; }
    rm -rf "$root" "$results"
    mkdir -p "$results"
    debian_root "$root" --include=systemd,systemd-sysv --customize-hook='mkdir "$1/debs"' \
        --customize-hook="copy-in $(readlink -f "$dir/telvor-gateway.deb" "$dir/telvor-sim.deb" | tr '\n' ' ') /debs" \
        --customize-hook='chroot "$1" sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /debs/*.deb"' \
        >"$log" 2>&1 || { cat "$log" >&2; return 1; }
    local boot=(systemd-nspawn --quiet --directory="$root" --private-network --register=no
        --keep-unit --machine=telvor-check)
    report=$("${boot[@]}" --pipe true 2>&1) || {
        echo "skipped: systemd-nspawn cannot run a container here: $report"
        rm -rf "$root"
        exit $skipped
    }
    ln -s "$(basename "$(readlink -f "$dir/telvor-gateway.deb")")" "$root/debs/telvor-gateway.deb"
    install -m 755 "$here/nspawn-check.sh" "$root/usr/local/sbin/telvor-nspawn-check"
    cat >"$root/etc/systemd/system/telvor-nspawn-check.service" <<'UNIT'
[Unit]
Description=telvor-gateway's checks in this container
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/usr/local/sbin/telvor-nspawn-check
UNIT
    mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
    ln -s ../telvor-nspawn-check.service "$root/etc/systemd/system/multi-user.target.wants/"
    timeout 240 "${boot[@]}" --bind="$results:/results" --boot >"$log" 2>&1 || true
    rm -rf "$root"
    [ -f "$results/report" ] || { echo "FAIL: the container wrote no report; its console:" >&2; cat "$log" >&2; return 1; }
    cat "$results/report"
    grep -qx 'status 0' "$results/report"
}

case $step in
build) build "$@" ;;
contents) contents "$@" ;;
lintian) lintian_step "$@" ;;
hardening) hardening "$@" ;;
validate) validate "$@" ;;
window) window "$@" ;;
window_untranslated) window_untranslated "$@" ;;
reproducible) reproducible "$@" ;;
clean_root) clean_root "$@" ;;
in_clean_root) in_clean_root "$@" ;;
nspawn) nspawn "$@" ;;
*) echo "unknown step $step" >&2; exit 2 ;;
esac
