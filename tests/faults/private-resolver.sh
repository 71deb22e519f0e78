#!/usr/bin/env bash
# Runs a test program in a mount namespace of its own whose /etc/resolv.conf names only a
# name server on 127.0.0.1, played by the test itself, so that its lookups never leave
# loopback. Exits 77 (skipped) where no mount namespace can be made.
# Usage: private-resolver.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
if ! unshare -m true 2>/dev/null; then
    echo "cannot make a mount namespace (unshare -m) for a private resolv.conf: skipped"
    exit 77
fi
conf=$(mktemp)
trap 'rm -f "$conf"' EXIT
# One short try per query: a test that fails does so in seconds, not minutes.
printf 'nameserver 127.0.0.1\noptions timeout:2 attempts:1\n' >"$conf"
unshare -m sh -c 'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"' sh "$conf" "$@"
