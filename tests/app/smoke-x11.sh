#!/usr/bin/env bash
# Starts the real program on the X11 platform under Xvfb and checks that its window
# appears with the right caption and an icon, catching a missing platform plugin or font.
# Usage: smoke-x11.sh PROGRAM
set -euo pipefail
program=$1
caption='Telvor例子程序(V2.0)'

check() {
    "$program" &
    local pid=$! window="" i
    for i in $(seq 150); do
        window=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$caption\"" | awk '{print $1}' | head -n 1 || true)
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || { echo "the program ended before its window appeared" >&2; return 1; }
        sleep 0.1
    done
    if [ -z "$window" ]; then
        echo "no window captioned $caption appeared" >&2
        kill "$pid"
        return 1
    fi
    local icon
    icon=$(xprop -id "$window" _NET_WM_ICON | head -n 2)
    kill "$pid"
    wait "$pid" || true
    case "$icon" in
    *"Icon (32 x 32)"*) echo "window $window: caption and 32 x 32 icon present" ;;
    *) echo "window $window has no 32 x 32 icon: $icon" >&2; return 1 ;;
    esac
}

if [ "${SMOKE_INSIDE_X:-}" = 1 ]; then
    check
else
    unset QT_QPA_PLATFORM
    # A start number of its own keeps xvfb-run -a clear of other X tests run in parallel.
    SMOKE_INSIDE_X=1 LANG=C.UTF-8 xvfb-run -a -n $((200 + $$ % 500)) -s "-screen 0 1024x768x24" \
        "$0" "$program"
fi
